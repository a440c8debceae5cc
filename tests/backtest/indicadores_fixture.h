#pragma once
// Random tick series with gaps for the indicator tests.
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "validador/backtest/indicadores.h"
#include "validador/backtest/mercado.h"

namespace davu::teste {

// An "R_" series made of readings of the given lengths (step 2 s, gaps of 10 s),
// prices a random walk in hundredths, always positive.
inline Mercado serie_leituras(const std::vector<int64_t>& comprimentos, uint32_t semente = 7) {
    std::mt19937_64 g(semente);
    std::uniform_int_distribution<int> passo(-40, 40);
    std::vector<int64_t> e, p;
    int64_t ep = 1'700'000'000, preco = 650'000;
    for (int64_t L : comprimentos) {
        for (int64_t i = 0; i < L; ++i) {
            e.push_back(ep);
            p.push_back(preco);
            ep += 2;
            preco += passo(g);
            if (preco < 1000) preco = 1000;
        }
        ep += 10;
    }
    return Mercado("R_75", e, p, 2);
}

// Runs the lane kernels in one form for a scope (AVX2 where the machine has it, or plain x86-64).
struct FormaKernels {
    explicit FormaKernels(bool avx2) { lanes::permitir_avx2(avx2); }
    ~FormaKernels() { lanes::permitir_avx2(true); }
};

inline bool mesmos_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

}  // namespace davu::teste
