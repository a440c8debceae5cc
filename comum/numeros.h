#pragma once
// Integer arithmetic with the system's rules: floor division and a remainder
// with the divisor's sign; wrap-around (mod 2^64) sums and differences; doubles
// cut to 64-bit integers.
#include <cmath>
#include <cstdint>
#include <limits>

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

// Every double in [-2^63, 2^63) truncates to a 64-bit integer.
inline bool cabe_int64(double d) { return d >= -9223372036854775808.0 && d < 9223372036854775808.0; }

// d truncated toward zero, saturated at the 64-bit limits; d is not NaN.
inline int64_t saturar_int64(double d) {
    const double t = std::trunc(d);
    if (t >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (t < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(t);
}

}  // namespace davu
