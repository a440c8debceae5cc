// Pattern, timer and percentage masks of one 3-million-tick market against their
// physical floor, measured in the same run: one pass that reads the arrays the
// mask reads (the last digits and directions, or the epochs) and writes a fresh
// byte mask, nothing else.
//
//   bench_mascaras [ticks] [x86-64]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/apoio.h"
#include "validador/backtest/indicadores.h"
#include "validador/backtest/mascaras.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/padrao.h"
#include "validador/backtest/porcentagem.h"
#include "validador/backtest/timer.h"

using namespace davu;
using namespace davu::bench;

namespace {

// Best of 15 runs.
template <class F>
double melhor(F&& f) {
    return melhor_de(15, f);
}

// The floors, in the same vector form as the masks.
template <class B>
static inline __attribute__((always_inline)) void passar_piso_dd_corpo(const int8_t* d, const int8_t* dir, int64_t T,
                                                               uint8_t* out) {
    // W is the number of bytes one vector holds. The condition t + W <= T keeps each load and
    // store inside the arrays, and the scalar loop takes the rest. With W = 16 and T = 50, vector
    // blocks start at 0, 16 and 32, then the tail handles 48 and 49; a T below W goes entirely
    // through the tail.
    constexpr int W = bytes::LARGURA<B>;
    int64_t t = 0;
    for (; t + W <= T; t += W) {
        B a, b;
        bytes::ler(a, d + t);
        bytes::ler(b, dir + t);
        // The xor makes every output byte depend on both inputs, so neither read can be optimized
        // away.
        bytes::gravar(out + t, a ^ b);
    }
    for (; t < T; ++t) out[t] = static_cast<uint8_t>(d[t] ^ dir[t]);
}
DAVU_DESPACHO_BYTES(passar_piso_dd, (const int8_t* d, const int8_t* dir, int64_t T, uint8_t* out), (d, dir, T, out))

template <class B>
static inline __attribute__((always_inline)) void passar_piso_e_corpo(const int64_t* e, int64_t T, uint8_t* out) {
    // Only the low byte of each epoch is kept: the pass still reads eight bytes per tick and
    // writes one, which is the traffic being timed.
    for (int64_t t = 0; t < T; ++t) out[t] = static_cast<uint8_t>(e[t]);
}
DAVU_DESPACHO_BYTES(passar_piso_e, (const int64_t* e, int64_t T, uint8_t* out), (e, T, out))

size_t uns(const MascaraGatilhos& m) { return static_cast<size_t>(std::count(m.begin(), m.end(), 1)); }

}  // namespace

int main(int argc, char** argv) {
    const int64_t T = argc > 1 ? std::atoll(argv[1]) : 3'000'000;
    // Set before anything is timed, so that floors and masks run under the same setting and the
    // header line below reports it.
    if (argc > 2 && std::string(argv[2]) == "x86-64") lanes::permitir_avx2(false);
    const Mercado M = mercado_sintetico(T, {.semente = 2025, .passo_max = 30, .epoch0 = 1'700'000'000, .decimais = 2});
    const size_t n = static_cast<size_t>(T);
    std::printf("masks: %s; %lld ticks, %zu readings\n", lanes::avx2_ativo() ? "AVX2" : "plain x86-64 (SSE2)",
                static_cast<long long>(T), M.seg_ini.size());

    // One output byte of every floor run is added here and the sum reaches the exit status, which
    // keeps the compiler from discarding the passes as unused work.
    uint8_t soma = 0;
    const double piso_dd = melhor([&] {
        // The mask is created inside the timed function, so the floor pays for obtaining a new
        // buffer as well as for filling it.
        MascaraGatilhos m(n);
        passar_piso_dd(M.d.data(), M.dir.data(), T, m.data());
        soma += m[n / 2];
    });
    const double piso_e = melhor([&] {
        MascaraGatilhos m(n);
        passar_piso_e(M.e.data(), T, m.data());
        soma += m[n / 2];
    });
    std::printf("floor, d and dir to a fresh byte mask: %.3f ms; epochs to a fresh byte mask: %.3f ms\n",
                piso_dd * 1e3, piso_e * 1e3);
    std::printf("%-34s %10s %10s %8s %10s\n", "mask", "ms", "floor ms", "x floor", "true ticks");

    // Takes both times in seconds and prints milliseconds: t = 0.003 with piso = 0.002 gives
    // 3.000, 2.000 and 1.50x.
    auto linha = [&](const std::string& nome, double t, double piso, const MascaraGatilhos& m) {
        std::printf("%-34s %10.3f %10.3f %7.2fx %10zu\n", nome.c_str(), t * 1e3, piso * 1e3, t / piso, uns(m));
    };
    for (const char* txt : {"DDD", "DDUU", "OE;UUD", "7", "(D1>4,D2=0)", "(D1=0);(D1=1);(D3<2,D7>7)",
                            "OEOEOEOEOEOEOEOEOEOEOEOEOEOEOE", "UUDD;DDUU;ONE;(D50=9)"}) {
        // Parsed once outside the timed function, so the figure covers building the mask and not
        // reading the text.
        const Json alts = parse_padrao(Json(txt)).alts;
        MascaraGatilhos m;
        // m outlives the timing and holds the last run's mask, whose true ticks are then counted
        // outside the measured time.
        const double t = melhor([&] { m = cond_padrao(M, alts); });
        linha(std::string("pattern ") + txt, t, piso_dd, m);
    }
    for (const char* txt : {"XX:XX:10", "13:30:XX", "07:15:59"}) {
        const Json c = parse_timer(Json(txt));
        MascaraGatilhos m;
        const double t = melhor([&] { m = cond_timer(M, c); });
        // Timers are compared with the epoch floor; patterns and percentages use the digit and
        // direction floor.
        linha(std::string("timer ") + txt, t, piso_e, m);
    }
    struct Pct {
        const char* item;
        const char* op;
        int64_t Y;
        double X;
    };
    for (const Pct& p : {Pct{"UP", "MAIOR OU IGUAL", 20, 12}, Pct{"EVEN", "EXATAMENTE", 10, 5},
                         Pct{"7", "MENOR OU IGUAL", 500, 40}}) {
        // The condition is assembled by hand, without a parser: Y goes in as the window and X as
        // the count. The printed label shows Y but not X.
        const Json c = {{"kind", "PORCENTAGEM"}, {"percent_item", p.item}, {"percent_operator", p.op},
                        {"percent_window", p.Y}, {"percent_count", p.X}};
        MascaraGatilhos m;
        const double t = melhor([&] { m = cond_pct(M, c); });
        linha(std::string("percentage ") + p.item + " " + p.op + " " + std::to_string(p.Y), t, piso_dd, m);
    }
    return soma == 255 ? 1 : 0;
}
