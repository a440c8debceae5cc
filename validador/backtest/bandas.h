#pragma once
// Bollinger bands and the RSI of the last n prices of every tick. The window
// runs over the whole series (a gap does not cut it); the trigger's history
// guard keeps it inside one reading. Sums run from zero, oldest price first.
#include <cstdint>
#include <vector>

#include "validador/backtest/mercado.h"

namespace davu {

struct Bandas {
    std::vector<double> media;     // middle band: mean of the last n prices
    std::vector<double> superior;  // media + kdev * population deviation
    std::vector<double> inferior;  // media - kdev * population deviation
};

Bandas _bb(const Mercado& M, int64_t n, double kdev);
// Simple averages of the gains and losses of the last n changes (not Wilder's).
std::vector<double> _rsi(const Mercado& M, int64_t n);

// Plain scalar references of the two, tick by tick.
Bandas _bb_escalar(const Mercado& M, int64_t n, double kdev);
std::vector<double> _rsi_escalar(const Mercado& M, int64_t n);

}  // namespace davu
