#pragma once
// Text forms of values and numbers, independent of the C locale.
#include <cstdint>
#include <string>
#include <string_view>

#include "comum/json.h"

namespace davu {

// Shortest decimal text that reads back as the same double, ".0" when whole,
// exponent form when the decimal exponent is below -4 or at least 16
// ("1e-05", "1.5e+16", "1e+300"); "nan", "inf", "-inf". -0.0 gives "-0.0".
std::string texto_float(double v);

// Text form of a document value: text unchanged; integers in decimal;
// doubles as texto_float; true/false as "True"/"False"; null as "None";
// lists and records in their bracketed repr form ("[1, 'a', None]", "{'k': 2.0}").
std::string texto_valor(const Json& v);

// Quoted form of a text as the repr form writes it ('a', "it's", escapes for
// controls and unprintable characters); used by file-error messages.
std::string texto_repr(std::string_view s);

// False values: null, false, 0, 0.0, "", [] and {} are false; all else true.
bool falso(const Json& v);
inline bool verdadeiro(const Json& v) { return !falso(v); }

// Fixed notation with `casas` decimals, rounded from the double's exact value,
// an exact half to even; "." as the point; keeps "-" of a negative value that
// rounds to zero (-0.001 -> "-0.00"). NaN/inf give "nan", "inf", "-inf".
std::string texto_fixo(double v, int casas);

// The double nearest to v rounded to `casas` decimals from its exact value,
// halves to even (0.125 -> 0.12, 2.675 -> 2.67).
double arredondar(double v, int casas);

// Digits of |n| with `sep` between groups of three, "-" in front when negative.
std::string com_milhares(int64_t n, char sep);

// Report counts: integer (a double is cut toward zero) with "." between thousands.
// Throws Falha for values that are not numbers or not finite.
std::string fi(const Json& n);
std::string fi(int64_t n);
// Report money: two decimals from the exact value (half to even), "." between
// thousands, "," before the decimals, "-" when the value itself is below zero.
// Throws Falha for values that are not numbers.
std::string fm(const Json& v);
std::string fm(double v);

}  // namespace davu
