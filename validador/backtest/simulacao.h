#pragma once
// The back-test of one bot inside one box over the compact tick base.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "comum/json.h"

namespace davu {

using FuncaoLog = std::function<void(const std::string&)>;

// Prints the text as one line on standard output.
void log_padrao(const std::string& linha);

// How a run is made and what it keeps.
struct OpcoesSimulacao {
    // Apply the box's "limites"; with it off they are ignored and reported as null.
    bool limites = true;
    // Keep the entry records in "entradas"; with it off "entradas" is null.
    bool registrar = false;
    // Receives the progress lines (one per market of the box).
    FuncaoLog log = log_padrao;
};

// Runs the back-test and returns the result document (ResultadoSimulacao).
//  base:      the compact tick base folder ("<base>/<sym>.dvt").
//  ini / fim: start epoch (inclusive) and end epoch (exclusive); absent = the
//             first / last tick of the base.
//  taxas:     payout table (an object); null counts as empty.
// A run that cannot be made throws Falha with a Portuguese message.
Json simular(const std::filesystem::path& base, const Json& bot, const Json& cfg, std::optional<int64_t> ini,
             std::optional<int64_t> fim, const Json& taxas = nullptr, const OpcoesSimulacao& opcoes = {});

}  // namespace davu
