#pragma once
// Indicator conditions of a rule line: a mask over every tick of a market.
#include <string_view>
#include <vector>

#include "comum/json.h"
#include "validador/backtest/mercado.h"

namespace davu {

// Moving-average style tests by condition name ("PREÇO ACIMA..." x > v,
// "PREÇO ABAIXO..." x < v, "...SUBINDO" v > prev, "...DESCENDO" v < prev, else false).
MascaraGatilhos _ma_cond(const std::vector<double>& x, const std::vector<double>& v,
                         const std::vector<double>& prev, std::string_view cond);

// The compiled "INDICADORES" record `c` over the whole series of M (T >= 1).
// Never true at the first tick of a reading. "BB" and "MACD" fail with Falha on
// a condition name outside their list.
MascaraGatilhos cond_indicador(const Mercado& M, const Json& c);

}  // namespace davu
