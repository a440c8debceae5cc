#pragma once
// The window driver: every tick's moving average computed over its own window,
// the last HIST_MAX ticks of its reading, seeded at the window's first tick.
#include <vector>

#include "validador/backtest/medias.h"
#include "validador/backtest/mercado.h"

namespace davu {

// ult[s][i]: output s after the last point of tick i's window; pen[s][i]: the same
// run one point earlier (NaN at the first tick of a reading).
struct Janelas {
    std::vector<std::vector<double>> ult;
    std::vector<std::vector<double>> pen;
};

// Fast path: neighbouring ticks' windows side by side in vector lanes.
Janelas _janelas(const Mercado& M, const AlgoMedia& algo);
// Reference: one plain scalar run per window. Same values, bit for bit.
Janelas _janelas_escalar(const Mercado& M, const AlgoMedia& algo);

}  // namespace davu
