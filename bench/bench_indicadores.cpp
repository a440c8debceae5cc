// Ticks per second of the indicator computations over a 5-million-tick market:
// the lane kernels against the plain scalar reference, in the same run.
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "validador/backtest/bandas.h"
#include "validador/backtest/indicadores.h"
#include "validador/backtest/janelas.h"
#include "validador/backtest/medias.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/padrao.h"

using namespace davu;

namespace {

// Long gap-free readings with a few gaps, like a real R_ market.
Mercado mercado_sintetico(int64_t T) {
    // The seed is fixed, but the standard leaves the distributions' algorithm open, so the series
    // repeats only with the same standard library.
    std::mt19937_64 g(2024);
    std::uniform_int_distribution<int> passo(-60, 60);
    std::uniform_int_distribution<int64_t> leitura(20'000, 400'000);
    std::vector<int64_t> e(static_cast<size_t>(T)), p(static_cast<size_t>(T));
    int64_t ep = 1'600'000'000, preco = 7'000'000, resta = leitura(g);
    for (int64_t t = 0; t < T; ++t) {
        // Tests before decrementing, so a first draw of 20000 gives exactly 20000 ticks before the
        // gap. The tick after a gap is not counted down, so later readings have one tick more than
        // drawn. Ticks are 2 s apart, and 62 s across a gap.
        if (resta-- == 0) {
            ep += 60;
            resta = leitura(g);
        }
        e[static_cast<size_t>(t)] = ep;
        p[static_cast<size_t>(t)] = preco;
        ep += 2;
        preco += passo(g);
    }
    return Mercado("R_100", e, p, 4);
}

double segundos(const std::function<void()>& f) {
    const auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

bool iguais(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i])) return false;
    return true;
}

void linha(const char* nome, int64_t T, double rapido, double ref, bool ok) {
    std::printf("%-22s %14.0f %14.0f %8.2fx  %s\n", nome, static_cast<double>(T) / rapido,
                static_cast<double>(T) / ref, ref / rapido, ok ? "bit-identical" : "DIFFERENT");
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t T = argc > 1 ? std::atoll(argv[1]) : 5'000'000;
    // "x86-64" as second argument runs the lane kernels in their plain x86-64 form.
    if (argc > 2 && std::string(argv[2]) == "x86-64") lanes::permitir_avx2(false);
    std::printf("lane kernels: %s\n", lanes::avx2_ativo() ? "AVX2" : "plain x86-64 (SSE2)");
    const Mercado M = mercado_sintetico(T);
    (void)M.p();
    std::printf("%lld ticks, %zu readings\n", static_cast<long long>(T), M.seg_ini.size());
    std::printf("%-22s %14s %14s %9s\n", "indicator", "fast ticks/s", "scalar ticks/s", "ratio");

    struct Media {
        const char* nome;
        AlgoMedia al;
    };
    // Each average is computed by both paths from the same algorithm description, so a new row
    // here is timed and compared without further code.
    for (const Media& m : {Media{"SMA 20", _alg_sma(20)}, Media{"EMA 20", _alg_ema(20)},
                           Media{"MACD 12/26/9", _alg_macd(12, 26, 9)}}) {
        Janelas a, b;
        const double tr = segundos([&] { a = _janelas(M, m.al); });
        const double te = segundos([&] { b = _janelas_escalar(M, m.al); });
        bool ok = true;
        // Both results must hold the same number of series, as b is indexed by the size of a. One
        // differing series settles the row.
        for (size_t s = 0; s < a.ult.size(); ++s) ok = ok && iguais(a.ult[s], b.ult[s]) && iguais(a.pen[s], b.pen[s]);
        linha(m.nome, T, tr, te, ok);
    }
    {
        // The block frees both results before the next indicator is timed.
        Bandas a, b;
        const double tr = segundos([&] { a = _bb(M, 20, 2.0); });
        const double te = segundos([&] { b = _bb_escalar(M, 20, 2.0); });
        linha("Bollinger 20, 2.0", T, tr, te,
              iguais(a.media, b.media) && iguais(a.superior, b.superior) && iguais(a.inferior, b.inferior));
    }
    {
        std::vector<double> a, b;
        const double tr = segundos([&] { a = _rsi(M, 14); });
        const double te = segundos([&] { b = _rsi_escalar(M, 14); });
        linha("RSI 14", T, tr, te, iguais(a, b));
    }
    {
        // Digit pattern "OE;UUD": the condition's whole-array passes against a per-tick loop.
        const PadraoCompilado pc = parse_padrao(Json("OE;UUD"));
        // b is sized before the clock starts, because the reference loop writes by index.
        MascaraGatilhos a, b(static_cast<size_t>(T));
        const double tr = segundos([&] { a = cond_padrao(M, pc.alts); });
        const double te = segundos([&] {
            for (int64_t t = 0; t < T; ++t) {
                const size_t i = static_cast<size_t>(t);
                // The length test comes first and guards the look back: at i = 0 the index i - 1
                // would wrap around, so hlen must not exceed i + 1. Digits 3 then 8 match OE, the
                // newest digit being the last letter.
                const bool oe = M.hlen[i] >= 2 && M.d[i - 1] % 2 == 1 && M.d[i] % 2 == 0;
                const bool uud = M.hlen[i] >= 3 && M.dir[i - 2] == 1 && M.dir[i - 1] == 1 && M.dir[i] == -1;
                b[i] = (oe || uud) ? 1 : 0;
            }
        });
        linha("pattern OE;UUD", T, tr, te, a == b);
    }
    return 0;
}
