#pragma once
// The validator's module tables, settled once and only read afterwards.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace davu {

inline constexpr std::array<std::string_view, 10> MERCADOS = {
    "R_10", "R_25", "R_50", "R_75", "R_100", "1HZ10V", "1HZ25V", "1HZ50V", "1HZ75V", "1HZ100V"};

// History window of a tick, in ticks; the largest need an indicator may ask is HIST_MAX - 10.
inline constexpr int HIST_MAX = 600;
inline constexpr double MIN_STAKE = 0.35;
// Payout rate of a contract without an estimate.
inline constexpr double TAXA_PADRAO = 0.9;
// (NULO, the direction of a reading's first tick, is declared beside Mercado.)

using TabelaTextos = std::set<std::string, std::less<>>;

// Both bounds included.
struct Faixa {
    int64_t min;
    int64_t max;
    bool operator==(const Faixa&) const = default;
};

// One row of CONTRATOS: allowed unit letters and the range of each of them.
struct Contrato {
    std::string label;
    std::string unidades;                             // "t" or "tsmh"
    std::map<std::string, Faixa, std::less<>> faixas;  // exactly the letters of `unidades`
};

// Seconds per time unit ("s", "m", "h"; ticks have no entry).
extern const std::map<std::string, int64_t, std::less<>> SEG;
// Estimated payout by number of winning last digits, 1..9.
extern const std::map<int64_t, double> PAYOUT_DAVU;
// Broker's allowed durations per time unit ("s", "m", "h").
extern const std::map<std::string, Faixa, std::less<>> TEMPO;
// The 14 contract rows, in table order.
extern const std::vector<Contrato> CONTRATOS;
extern const TabelaTextos ANALISAVEIS;
extern const TabelaTextos COM_DIGITO;
extern const TabelaTextos DE_DIGITO;
extern const TabelaTextos COM_BARREIRA;
// Unit words of the messages: "t" -> "ticks", "s" -> "segundos", ...
extern const std::map<std::string, std::string, std::less<>> UNIDADES;

// The CONTRATOS row of a label (compared exactly), or nullptr.
const Contrato* buscar_contrato(std::string_view label);

// Whether sym is one of the ten MERCADOS (compared exactly).
bool eh_mercado(std::string_view sym);

// Nominal tick step of a symbol: 2 s for "R_..." symbols, 1 s for the others.
int64_t passo(std::string_view sym);

}  // namespace davu
