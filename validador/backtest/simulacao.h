#pragma once
// The back-test of one bot inside one box over the compact tick base.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "comum/json.h"

namespace davu {

using FuncaoLog = std::function<void(const std::string&)>;

// Prints the text as one line on standard output.
void log_padrao(const std::string& linha);

// Runs the back-test and returns the result document (ResultadoSimulacao).
//  ini / fim: start epoch (inclusive) and end epoch (exclusive); absent = the
//             first / last tick of the base.
//  taxas:     payout table (an object); null counts as empty.
//  limites:   with it off the box's "limites" are ignored and reported as null.
//  registrar: with it on "entradas" holds the entry records, else null.
// A run that cannot be made throws Falha with a Portuguese message.
Json simular(const Json& bot, const Json& cfg, std::optional<int64_t> ini, std::optional<int64_t> fim,
             const Json& taxas = nullptr, bool limites = true, bool registrar = false,
             const FuncaoLog& log = log_padrao);

}  // namespace davu
