#pragma once
// Money rounding, the estimated payout of a rule line and the UTC date text
// shared by the simulation and its outputs.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace davu {

class Regra;

// Throws the failure of up2 for v.
[[noreturn]] void up2_sem_centavos(double v);

// Rounds money up to whole cents, with a tolerance of about a millionth of a
// cent for the error that double products and sums leave: ceil(v*100 - 1e-6)/100.
// Never gives -0.0. Throws Falha for a value that is not finite.
// Inline, and the ceiling in integers below 2^52 (the plain x86-64 form calls
// the library for std::ceil): the replay rounds every real entry's money.
inline double up2(double v) {
    const double centavos = v * 100.0 - 0.000001;
    if (!std::isfinite(centavos)) up2_sem_centavos(v);
    double teto = centavos;  // from 2^52 up every double is whole
    if (std::fabs(centavos) < 4503599627370496.0) {
        teto = static_cast<double>(static_cast<int64_t>(centavos));
        if (teto < centavos) teto += 1.0;
    }
    // 0.0 + turns -0.0 into 0.0.
    return teto / 100.0 + 0.0;
}

// "payout estimado quando o app não mandou o real da Deriv."
double taxa_padrao(const Regra& R);
// The same from the three fields it reads: label, digit text and duration length.
double taxa_padrao(std::string_view label, std::string_view digit, int64_t N);

// "%d/%m/%Y %H:%M:%S" in UTC; a fractional epoch is cut toward zero.
std::string dt_utc(int64_t ep);
std::string dt_utc(double ep);

}  // namespace davu
