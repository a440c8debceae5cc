#pragma once
// PORCENTAGEM conditions: how often an item occurred among the last Y ticks.
#include "comum/json.h"
#include "validador/backtest/mercado.h"

namespace davu {

// One compiled PORCENTAGEM record over a series (T >= 1, trigger arrays present).
// An item that is neither UP/DOWN/EVEN/ODD nor a whole number throws Falha.
MascaraGatilhos cond_pct(const Mercado& M, const Json& cond);

}  // namespace davu
