// Indicator computations over a 5-million-tick market, in the same run:
//  - the window kernels (SMA, EMA, MACD) as a share of their compute limit: the
//    time the machine's floating-point pipes need for the multiplies and adds of
//    every window, from the clock and the pipes' rates measured here;
//  - every kernel against the plain scalar reference, bit for bit.
//
//   bench_indicadores [ticks] [x86-64]
#include <algorithm>
#include <bit>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/apoio.h"
#include "comum/memoria.h"
#include "validador/backtest/bandas.h"
#include "validador/backtest/indicadores.h"
#include "validador/backtest/janelas.h"
#include "validador/backtest/medias.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/tabelas.h"

using namespace davu;
using namespace davu::bench;

namespace {

bool iguais(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i])) return false;
    return true;
}

// Cycles per second: a chain of dependent integer adds, one cycle each on every
// x86-64 core, whatever the turbo or power state the core runs at now.
double relogio_hz(uint64_t VOLTAS = 20'000'000, int vezes = 5) {
    constexpr uint64_t POR_VOLTA = 16;
    const double t = melhor_de(vezes, [VOLTAS] {
        uint64_t x = 0;
        for (uint64_t i = 0; i < VOLTAS; ++i) {
            asm volatile(
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                : "+r"(x));
        }
    });
    return static_cast<double>(VOLTAS * POR_VOLTA) / t;
}

// Vector operations per second with twelve independent chains: multiplies only,
// adds only, and both mixed one to one. The operands are read from volatiles so
// the compiler cannot fold x * 1 or x + 0.
struct Picos {
    double mul, soma, misto;  // vector operations per second
};
volatile double UM = 1.0, ZERO = 0.0;

template <class V, int TIPO>
static inline __attribute__((always_inline)) double pico_corpo() {
    constexpr int64_t VOLTAS = 4'000'000;
    constexpr int C = 12;
    V m, z;
    for (int i = 0; i < lanes::Vet<V>::L; ++i) {
        m[i] = UM;
        z[i] = ZERO;
    }
    double melhor = 1e300, s = 0;
    for (int vez = 0; vez < 3; ++vez) {
        // Twelve distinct chains (z is 0, which the compiler does not know).
        V a0 = m, a1 = m + z, a2 = m + 2 * z, a3 = m + 3 * z, a4 = m + 4 * z, a5 = m + 5 * z, a6 = m + 6 * z,
          a7 = m + 7 * z, a8 = m + 8 * z, a9 = m + 9 * z, a10 = m + 10 * z, a11 = m + 11 * z;
        const double t0 = agora();
        for (int64_t i = 0; i < VOLTAS; ++i) {
            // Even chains multiply, odd ones add (TIPO 2); all multiply (0) or all add (1).
            if (TIPO == 1) {
                a0 = a0 + z; a2 = a2 + z; a4 = a4 + z; a6 = a6 + z; a8 = a8 + z; a10 = a10 + z;
            } else {
                a0 = a0 * m; a2 = a2 * m; a4 = a4 * m; a6 = a6 * m; a8 = a8 * m; a10 = a10 * m;
            }
            if (TIPO == 0) {
                a1 = a1 * m; a3 = a3 * m; a5 = a5 * m; a7 = a7 * m; a9 = a9 * m; a11 = a11 * m;
            } else {
                a1 = a1 + z; a3 = a3 + z; a5 = a5 + z; a7 = a7 + z; a9 = a9 + z; a11 = a11 + z;
            }
        }
        melhor = std::min(melhor, agora() - t0);
        const V r = a0 + a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11;
        s += r[0];
    }
    if (s != 3.0 * C) std::abort();
    return static_cast<double>(VOLTAS * C) / melhor;
}
template <int TIPO>
__attribute__((target("avx2"), noinline)) double pico_avx2() { return pico_corpo<lanes::v4, TIPO>(); }
template <int TIPO>
__attribute__((noinline)) double pico_x86() { return pico_corpo<lanes::v2, TIPO>(); }

// The best of three rounds: a disturbed round only gives lower rates.
Picos medir_picos(bool avx2) {
    Picos r{0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const Picos p = avx2 ? Picos{pico_avx2<0>(), pico_avx2<1>(), pico_avx2<2>()}
                             : Picos{pico_x86<0>(), pico_x86<1>(), pico_x86<2>()};
        r = {std::max(r.mul, p.mul), std::max(r.soma, p.soma), std::max(r.misto, p.misto)};
    }
    return r;
}

// Multiplies and adds of one window (600 steps) of an algorithm; the two divisions
// at the seed and at the output are left out.
struct Contagem {
    double mul = 0, soma = 0;
};

Contagem contar_ema(int64_t n, int64_t passos) {
    // Seed: a running sum over min(n, passos) steps; then 2 multiplies and 1 add a step.
    Contagem c;
    const int64_t semente = std::min(n, passos);
    c.soma = static_cast<double>(semente - 1);
    if (passos > n) {
        c.mul = 2.0 * static_cast<double>(passos - n);
        c.soma += static_cast<double>(passos - n);
    }
    return c;
}

Contagem contar(const AlgoMedia& al) {
    const int64_t H = HIST_MAX;
    Contagem c;
    switch (al.tipo) {
        case TipoMedia::SMA:
            c.soma = static_cast<double>(H - 1) + static_cast<double>(std::max<int64_t>(0, H - al.n));
            break;
        case TipoMedia::EMA: c = contar_ema(al.n, H); break;
        case TipoMedia::MACD: {
            const int64_t k0 = std::max(al.f, al.s) - 1;
            const Contagem f = contar_ema(al.f, H), s = contar_ema(al.s, H);
            const Contagem g = k0 < H ? contar_ema(al.g, H - k0) : Contagem{};
            c.mul = f.mul + s.mul + g.mul;
            c.soma = f.soma + s.soma + g.soma + static_cast<double>(std::max<int64_t>(0, H - k0));
            break;
        }
    }
    return c;
}

// Ticks whose window is the last 600 ticks of their reading: the kernels' work.
int64_t ticks_fase2(const Mercado& M) {
    int64_t n = 0;
    for (size_t s = 0; s < M.seg_ini.size(); ++s) n += std::max<int64_t>(0, M.seg_fim[s] - M.seg_ini[s] + 1 - HIST_MAX);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t T = argc > 1 ? std::atoll(argv[1]) : 5'000'000;
    // "x86-64" as second argument runs the lane kernels in their plain x86-64 form.
    if (argc > 2 && std::string(argv[2]) == "x86-64") lanes::permitir_avx2(false);
    const bool avx2 = lanes::avx2_ativo();
    const int L = avx2 ? 4 : 2;
    const Mercado M = mercado_sintetico(T);
    (void)M.p();
    const int64_t n2 = ticks_fase2(M);

    const double hz = relogio_hz();
    const Picos medido = medir_picos(avx2);
    // Pipes are whole: the measured rates per cycle, rounded, times the clock.
    auto inteiro = [&](double ops) { return std::max(1.0, std::round(ops / hz)); };
    const Picos pc{inteiro(medido.mul) * hz, inteiro(medido.soma) * hz, inteiro(medido.misto) * hz};
    std::printf("lane kernels: %s; %lld ticks, %zu readings, %lld with a full 600-tick window\n",
                avx2 ? "AVX2" : "plain x86-64 (SSE2)", static_cast<long long>(T), M.seg_ini.size(),
                static_cast<long long>(n2));
    std::printf("clock %.2f GHz; %d-wide vector operations a cycle: %.2f multiplies, %.2f adds, %.2f mixed "
                "(taken as %.0f, %.0f, %.0f)\n",
                hz / 1e9, L, medido.mul / hz, medido.soma / hz, medido.misto / hz, pc.mul / hz, pc.soma / hz,
                pc.misto / hz);
    // What the driver spends on its fresh result arrays (ult and pen of each output,
    // filled with NaN) before any kernel runs: timed alone, per array.
    const double t_arranjo = melhor_de(5, [&] {
                                 std::vector<double> a = vetor_grande<double>(static_cast<size_t>(T), lanes::NaN);
                                 if (a.size() != static_cast<size_t>(T)) std::abort();
                             }) ;
    std::printf("one fresh result array of %lld NaN: %.1f ms\n", static_cast<long long>(T), t_arranjo * 1e3);
    std::printf("%-22s %12s %12s %7s %9s %14s %8s\n", "window kernel", "ticks/s", "limit", "share", "w/o arrays",
                "scalar ticks/s", "speed-up");

    struct Media {
        const char* nome;
        AlgoMedia al;
    };
    for (const Media& m : {Media{"SMA 20", _alg_sma(20)}, Media{"EMA 20", _alg_ema(20)},
                           Media{"MACD 12/26/9", _alg_macd(12, 26, 9)}}) {
        // Cycles the pipes need for every full window's multiplies and adds, L windows a vector.
        const Contagem c = contar(m.al);
        const double por_vetor = std::max({c.mul / pc.mul, c.soma / pc.soma, (c.mul + c.soma) / pc.misto}) * hz;
        const double ciclos = por_vetor * static_cast<double>(n2) / L;
        // Each run against the clock measured right around it (the turbo moves
        // with the machine's load); the best share of five runs.
        Janelas a, b;
        double tr = 1e300, parte = 0, hz_run = hz;
        for (int vez = 0; vez < 5; ++vez) {
            const double h0 = relogio_hz(2'000'000, 1);
            const double t0 = agora();
            a = _janelas(M, m.al);
            const double t = agora() - t0;
            const double h = 0.5 * (h0 + relogio_hz(2'000'000, 1));
            if (ciclos / (t * h) > parte) {
                parte = ciclos / (t * h);
                tr = t;
                hz_run = h;
            }
        }
        const double te = melhor_de(1, [&] { b = _janelas_escalar(M, m.al); });
        bool ok = true;
        for (size_t s = 0; s < a.ult.size(); ++s) ok = ok && iguais(a.ult[s], b.ult[s]) && iguais(a.pen[s], b.pen[s]);
        const double sem = ciclos / ((tr - 2.0 * m.al.nsaida() * t_arranjo) * hz_run);
        std::printf("%-22s %12.0f %12.0f %6.1f%% %8.1f%% %14.0f %7.2fx  %s\n", m.nome, static_cast<double>(T) / tr,
                    static_cast<double>(T) * hz_run / ciclos, 100.0 * parte, 100.0 * sem, static_cast<double>(T) / te,
                    te / tr, ok ? "bit-identical" : "DIFFERENT");
    }
    std::printf("%-22s %12s %12s %7s %9s %14s %8s\n", "other kernel", "ticks/s", "", "", "", "scalar ticks/s",
                "speed-up");
    {
        Bandas a, b;
        const double tr = melhor_de(3, [&] { a = _bb(M, 20, 2.0); });
        const double te = melhor_de(1, [&] { b = _bb_escalar(M, 20, 2.0); });
        const bool ok = iguais(a.media, b.media) && iguais(a.superior, b.superior) && iguais(a.inferior, b.inferior);
        std::printf("%-22s %12.0f %12s %7s %9s %14.0f %7.2fx  %s\n", "Bollinger 20, 2.0", static_cast<double>(T) / tr,
                    "", "", "", static_cast<double>(T) / te, te / tr, ok ? "bit-identical" : "DIFFERENT");
    }
    {
        std::vector<double> a, b;
        const double tr = melhor_de(3, [&] { a = _rsi(M, 14); });
        const double te = melhor_de(1, [&] { b = _rsi_escalar(M, 14); });
        std::printf("%-22s %12.0f %12s %7s %9s %14.0f %7.2fx  %s\n", "RSI 14", static_cast<double>(T) / tr, "", "", "",
                    static_cast<double>(T) / te, te / tr, iguais(a, b) ? "bit-identical" : "DIFFERENT");
    }
    return 0;
}
