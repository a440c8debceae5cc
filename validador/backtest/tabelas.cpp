/*
 * Defines the constant tables behind the backtest validator and the small lookups over them.
 * Contract rows pair a label with its allowed duration units and a range for each, built by two
 * helpers that differ in whether the time ranges of TEMPO are merged in. Some tables are computed
 * from others while globals are initialised, so their order here matters.
 */
#include "validador/backtest/tabelas.h"

namespace davu {

const std::map<std::string, int64_t, std::less<>> SEG = {{"s", 1}, {"m", 60}, {"h", 3600}};

const std::map<int64_t, double> PAYOUT_DAVU = {
    {1, 7.34}, {2, 3.54}, {3, 2.11}, {4, 1.37}, {5, 0.89}, {6, 0.57}, {7, 0.34}, {8, 0.17}, {9, 0.09}};

const std::map<std::string, Faixa, std::less<>> TEMPO = {
    {"s", {15, 86400}}, {"m", {1, 1440}}, {"h", {1, 24}}};

namespace {

Contrato so_ticks(std::string label, int64_t lo, int64_t hi) {
    return Contrato{std::move(label), "t", {{"t", {lo, hi}}}};
}

// Tick range first, then the broker's time ranges.
Contrato com_tempo(std::string label, int64_t lo, int64_t hi) {
    Contrato c{std::move(label), "tsmh", {{"t", {lo, hi}}}};
    // TEMPO has no "t" key, so each emplace adds a new entry and the tick range stays as given.
    // CALL ends with t 1..10, s 15..86400, m 1..1440 and h 1..24.
    for (const auto& [u, f] : TEMPO) c.faixas.emplace(u, f);
    return c;
}

}  // namespace

// Must stay below TEMPO: globals of one source file are initialised top to bottom, and com_tempo
// reads TEMPO while these rows are built.
const std::vector<Contrato> CONTRATOS = {
    com_tempo("CALL", 1, 10),     com_tempo("PUT", 1, 10),       so_ticks("ODD", 1, 10),
    so_ticks("EVEN", 1, 10),      so_ticks("UNDER", 1, 10),      so_ticks("OVER", 1, 10),
    so_ticks("MATCH", 1, 10),     so_ticks("DIFERE", 1, 10),     com_tempo("HIGHER", 5, 10),
    com_tempo("LOWER", 5, 10),    com_tempo("TOUCH", 5, 10),     com_tempo("NO TOUCH", 5, 10),
    so_ticks("ONLY UP", 2, 5),    so_ticks("ONLY DOWN", 2, 5),
};

const TabelaTextos ANALISAVEIS = {"CALL", "PUT",   "ODD",    "EVEN",    "OVER",
                                  "UNDER", "MATCH", "DIFERE", "ONLY UP", "ONLY DOWN"};
const TabelaTextos COM_DIGITO = {"UNDER", "DIFERE", "OVER", "MATCH"};
const TabelaTextos DE_DIGITO = [] {
    TabelaTextos s = COM_DIGITO;
    s.insert("ODD");
    s.insert("EVEN");
    return s;
}();
const TabelaTextos COM_BARREIRA = {"HIGHER", "TOUCH", "LOWER", "NO TOUCH"};

const std::map<std::string, std::string, std::less<>> UNIDADES = {
    {"t", "ticks"}, {"s", "segundos"}, {"m", "minutos"}, {"h", "horas"}};

// The pointer refers to the row inside CONTRATOS, so the caller must not free it.
const Contrato* buscar_contrato(std::string_view label) {
    for (const Contrato& c : CONTRATOS)
        if (c.label == label) return &c;
    return nullptr;
}

bool eh_mercado(std::string_view sym) {
    for (std::string_view m : MERCADOS)
        if (m == sym) return true;
    return false;
}

int64_t passo(std::string_view sym) { return sym.starts_with("R_") ? 2 : 1; }

}  // namespace davu
