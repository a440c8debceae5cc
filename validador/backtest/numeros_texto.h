#pragma once
// Numbers read from loosely typed document values and from number texts.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "comum/json.h"

namespace davu {

// A loosely typed document value read as a double: numbers, flags and numeric
// texts (Python float() syntax); everything else gives `padrao`. Never fails.
double js_num(const Json& x, double padrao = std::numeric_limits<double>::quiet_NaN());

// Strips the blanks that the number readers ignore around a number text: the
// Unicode whitespace except the ASCII separators U+001C..U+001F, which
// float() and int() do not take for blanks.
std::u32string aparar_numero(std::u32string_view s);

// Math.max(1, Math.round(+x || 1)): a period-like value, at least 1; huge values
// saturate at INT64_MAX.
int64_t js_int_min1(const Json& x);

}  // namespace davu
