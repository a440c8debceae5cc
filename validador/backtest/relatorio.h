#pragma once
// The text report of a back-test, made from a simulation result document.
#include <string>

#include "comum/json.h"

namespace davu {

// The whole report: lines joined by "\n", no line end after the last one.
// Reads only its argument; a missing key or a value of the wrong kind throws
// (Falha, or the error of fi / fm / dt_utc) and no text is made.
std::string relatorio(const Json& r);

}  // namespace davu
