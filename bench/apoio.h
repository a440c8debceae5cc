#pragma once
// What the benchmarks share: the clock, best-of timing and a synthetic market.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "comum/json.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/tabelas.h"
#include "validador/compactar_base.h"

namespace davu::bench {

inline double agora() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A field of /proc/<processo>/status ("self" or a pid) as the number after its
// name: kB for "VmRSS:" and "VmHWM:", a count for "Threads:"; -1 when absent.
// Linux only, as are the benchmarks that read it.
inline int64_t campo_status(const std::string& processo, const std::string& campo) {
    std::ifstream in("/proc/" + processo + "/status");
    std::string linha;
    while (std::getline(in, linha))
        if (linha.compare(0, campo.size(), campo) == 0) return std::stoll(linha.substr(campo.size()));
    return -1;
}

// Best of `vezes` runs: the machine is shared, the best run is the one least disturbed.
template <class F>
double melhor_de(int vezes, F&& f) {
    double m = 1e300;
    for (int i = 0; i < vezes; ++i) {
        const double t0 = agora();
        f();
        m = std::min(m, agora() - t0);
    }
    return m;
}

struct Sintetico {
    uint64_t semente = 2024;
    int passo_max = 60;  // price steps drawn from [-passo_max, passo_max]
    int64_t epoch0 = 1'600'000'000;
    int64_t decimais = 4;
};

// A real-looking R_ market: long gap-free readings (ticks 2 s apart), a 60 s
// gap between them, prices a random walk.
inline Mercado mercado_sintetico(int64_t T, const Sintetico& s = {}) {
    std::mt19937_64 g(s.semente);
    std::uniform_int_distribution<int> passo(-s.passo_max, s.passo_max);
    std::uniform_int_distribution<int64_t> leitura(20'000, 400'000);
    std::vector<int64_t> e(static_cast<size_t>(T)), p(static_cast<size_t>(T));
    int64_t ep = s.epoch0, preco = 7'000'000, resta = leitura(g);
    for (int64_t t = 0; t < T; ++t) {
        if (resta-- == 0) {
            ep += 60;
            resta = leitura(g);
        }
        e[static_cast<size_t>(t)] = ep;
        p[static_cast<size_t>(t)] = preco;
        ep += 2;
        preco += passo(g);
    }
    return Mercado("R_100", std::move(e), std::move(p), s.decimais);
}

// A rule row of one pattern condition, in ticks.
inline Json linha(const char* label, const char* digito, int64_t dur, bool hunter, const char* padrao) {
    return {{"contract_label", label},
            {"duration", dur},
            {"duration_unit", "t"},
            {"digit", digito},
            {"hunter", hunter},
            {"conditions", Json::array({{{"kind", "PADRÃO"}, {"pattern", padrao}}})}};
}

// The benchmarks' base: a random walk of prices with 2 decimals; the epochs
// step by the market's nominal step with a gap of 30 s every 250000 ticks.
inline void gerar_mercado(const std::string& pasta, const std::string& sym, int64_t n, uint32_t semente) {
    std::vector<int64_t> e(static_cast<size_t>(n)), p(static_cast<size_t>(n));
    std::mt19937_64 rng(semente);
    const int64_t step = passo(sym);
    int64_t ep = 1700000000, preco = 1000000;
    for (int64_t t = 0; t < n; ++t) {
        if (t > 0) ep += (t % 250000 == 0) ? 30 : step;
        preco += static_cast<int64_t>(rng() % 21) - 10;
        e[static_cast<size_t>(t)] = ep;
        p[static_cast<size_t>(t)] = preco;
    }
    gravar_dvt((std::filesystem::path(pasta) / (sym + ".dvt")).string(), sym, e, p, 2);
}

}  // namespace davu::bench
