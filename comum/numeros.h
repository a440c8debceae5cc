#pragma once
// Integer arithmetic with the system's rules: floor division and a remainder
// with the divisor's sign; wrap-around (mod 2^64) sums and differences.
#include <cstdint>

namespace davu {

constexpr int64_t div_piso(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

constexpr int64_t mod_piso(int64_t a, int64_t b) {
    int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

constexpr int64_t soma_circular(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

constexpr int64_t diferenca_circular(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

}  // namespace davu
