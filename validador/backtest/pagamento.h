#pragma once
// Money rounding, the estimated payout of a rule line and the UTC date text
// shared by the simulation and its outputs.
#include <cstdint>
#include <string>
#include <string_view>

namespace davu {

class Regra;

// Rounds money up to whole cents, with a tolerance of about a millionth of a
// cent for the error that double products and sums leave: ceil(v*100 - 1e-6)/100.
// Never gives -0.0. Throws Falha for a value that is not finite.
double up2(double v);

// "payout estimado quando o app não mandou o real da Deriv."
double taxa_padrao(const Regra& R);
// The same from the three fields it reads: label, digit text and duration length.
double taxa_padrao(std::string_view label, std::string_view digit, int64_t N);

// "%d/%m/%Y %H:%M:%S" in UTC; a fractional epoch is cut toward zero.
std::string dt_utc(int64_t ep);
std::string dt_utc(double ep);

}  // namespace davu
