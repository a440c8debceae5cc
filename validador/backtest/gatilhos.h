#pragma once
// Trigger mask of one rule line over one market.
#include "validador/backtest/mercado.h"

namespace davu {

class Regra;

// One byte per tick, 1 where the line fires: the tick's reading holds the line's
// `need` ticks up to it and every condition holds. Every condition is evaluated
// over the whole series, even once the mask is all false, so their errors surface.
MascaraGatilhos gatilhos_regra(const Mercado& M, const Regra& R);
// The same into `ok`, with `rascunho` for a condition's own mask: both keep
// their memory for the next line and market.
void gatilhos_regra(const Mercado& M, const Regra& R, MascaraGatilhos& ok, MascaraGatilhos& rascunho);

}  // namespace davu
