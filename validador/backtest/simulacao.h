#pragma once
// The back-test of one bot inside one box over the compact tick base.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comum/json.h"
#include "validador/backtest/entradas.h"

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
    // With `registrar`, the entries go here as the replay settles them, and
    // "entradas" is null.
    DestinoEntradas* destino = nullptr;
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

// One barrier's run of SimulacaoPreparada::rodar(barreiras): its document, or
// the failure that a run of that barrier alone gives.
struct RodadaBarreira {
    Json doc;
    std::exception_ptr erro;
};

// A back-test set up once and replayed any number of times: the rule lines,
// payouts and box numbers, and each market's trigger table with the results
// of its triggers, are made by the constructor (which fails as simular does
// before its replay, and passes the progress lines to `log`). Each replay
// gives the document that simular gives for the same inputs, for the box's
// barrier or another one; its "segundos" counts the set-up too.
class SimulacaoPreparada {
public:
    SimulacaoPreparada(const std::filesystem::path& base, const Json& bot, const Json& cfg,
                       std::optional<int64_t> ini, std::optional<int64_t> fim, const Json& taxas = nullptr,
                       const FuncaoLog& log = log_padrao);
    ~SimulacaoPreparada();
    SimulacaoPreparada(const SimulacaoPreparada&) = delete;
    SimulacaoPreparada& operator=(const SimulacaoPreparada&) = delete;

    // `opcoes.log` is not used: a replay logs nothing.
    Json rodar(const OpcoesSimulacao& opcoes = {}) const;
    Json rodar(int64_t barreira, const OpcoesSimulacao& opcoes = {}) const;
    // The runs of several barriers in one walk of the triggers, each as
    // rodar(b, opcoes) gives it (a failure kept, not thrown); no entries are
    // recorded.
    std::vector<RodadaBarreira> rodar(const std::vector<int64_t>& barreiras, const OpcoesSimulacao& opcoes) const;

private:
    struct Preparo;
    std::unique_ptr<const Preparo> p_;
};

}  // namespace davu
