// Moving-average step algorithms over one window, and the window driver.
#include <gtest/gtest.h>

#include <cstdint>

#include <cmath>
#include <limits>
#include <vector>

#include "indicadores_fixture.h"
#include "validador/backtest/janelas.h"
#include "validador/backtest/medias.h"

using namespace davu;
using davu::teste::mesmos_bits;
using davu::teste::serie_leituras;

namespace {

struct Saida {
    std::vector<double> a, b;
};

Saida rodar(const AlgoMedia& al, const std::vector<double>& x) {
    Saida s{std::vector<double>(x.size()), std::vector<double>(x.size())};
    rodar_janela(al, x.data(), static_cast<int64_t>(x.size()), s.a.data(), s.b.data());
    return s;
}

// An EMA written out for one window, from its first point.
double ema_direta(const double* x, int64_t L, int64_t n) {
    const double a = 2.0 / (static_cast<double>(n) + 1.0);
    double e = 0.0;
    for (int64_t k = 0; k < n; ++k) e = (k == 0) ? x[0] : e + x[k];
    e = e / static_cast<double>(n);
    for (int64_t k = n; k < L; ++k) e = (a * x[k]) + ((1.0 - a) * e);
    return e;
}

}  // namespace

TEST(IndicadorMedias, SmaAndEmaOnShortWindows) {
    const Saida sma = rodar(_alg_sma(3), {1, 2, 3, 4});
    EXPECT_TRUE(std::isnan(sma.a[0]) && std::isnan(sma.a[1]));
    EXPECT_EQ(sma.a[2], 2.0);
    EXPECT_EQ(sma.a[3], 3.0);

    const Saida ema = rodar(_alg_ema(3), {1, 2, 3, 5});
    EXPECT_TRUE(std::isnan(ema.a[0]) && std::isnan(ema.a[1]));
    EXPECT_EQ(ema.a[2], 2.0);
    EXPECT_EQ(ema.a[3], 3.5);

    const std::vector<double> x{0.1, 0.7, 0.3, 1e9, 0.2};
    const Saida e1 = rodar(_alg_ema(1), x);
    for (size_t k = 0; k < x.size(); ++k) EXPECT_EQ(e1.a[k], x[k]);

    // SMA 1 keeps a running sum: (s + x) - previous, not always the price itself.
    const Saida s1 = rodar(_alg_sma(1), x);
    EXPECT_EQ(s1.a[0], 0.1);
    EXPECT_EQ(s1.a[1], (0.1 + 0.7) - 0.1);

    const Saida curta = rodar(_alg_sma(5), {1, 2, 3});
    const Saida curta_e = rodar(_alg_ema(5), {1, 2, 3});
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isnan(curta.a[static_cast<size_t>(k)]) && std::isnan(curta_e.a[static_cast<size_t>(k)]));
}

TEST(IndicadorMedias, MacdLineAndSignalStartWhereTheirSeedsEnd) {
    std::vector<double> x;
    for (int i = 0; i < 60; ++i) x.push_back(100.0 + std::sin(i * 0.3) * 5.0);
    const Saida m = rodar(_alg_macd(12, 26, 9), x);
    for (size_t k = 0; k < x.size(); ++k) {
        EXPECT_EQ(std::isnan(m.a[k]), k < 25) << k;
        EXPECT_EQ(std::isnan(m.b[k]), k < 33) << k;
    }
    // Line = EMA(first period) - EMA(second), whichever is longer; the signal seed is the mean of 9 lines.
    const Saida inv = rodar(_alg_macd(26, 12, 9), x);
    EXPECT_EQ(inv.a[40], -m.a[40]);
    double soma = 0.0;
    for (int k = 25; k < 34; ++k) soma = (k == 25) ? m.a[25] : soma + m.a[static_cast<size_t>(k)];
    EXPECT_EQ(m.b[33], soma / 9.0);

    const Saida iguais = rodar(_alg_macd(5, 5, 3), x);
    for (size_t k = 0; k < x.size(); ++k) {
        if (k >= 4) {
            EXPECT_EQ(iguais.a[k], 0.0);
        }
        if (k >= 6) {
            EXPECT_EQ(iguais.b[k], 0.0);
        }
        EXPECT_EQ(std::isnan(iguais.b[k]), k < 6);
    }
}

TEST(IndicadorJanelas, LongReadingEmaIsSeededAtTheWindowStartNotTheReadingStart) {
    const Mercado M = serie_leituras({601, 720});
    const std::vector<double>& p = M.p();
    const Janelas j = _janelas(M, _alg_ema(200));
    // Tick at position 600 of the first reading: window [1, 600].
    EXPECT_EQ(j.ult[0][600], ema_direta(p.data() + 1, 600, 200));
    EXPECT_NE(j.ult[0][600], ema_direta(p.data(), 601, 200));  // one running EMA would be wrong
    EXPECT_EQ(j.pen[0][600], ema_direta(p.data() + 1, 599, 200));
    // Position 700 of the second reading: seeded at the reading's tick 101.
    const int64_t a = 601, t = a + 700;
    EXPECT_EQ(j.ult[0][static_cast<size_t>(t)], ema_direta(p.data() + a + 101, 600, 200));
    // Below position 600 the run starts at the reading's first tick, and pen is the tick before's ult.
    EXPECT_EQ(j.ult[0][static_cast<size_t>(a + 599)], ema_direta(p.data() + a, 600, 200));
    EXPECT_EQ(j.pen[0][static_cast<size_t>(a + 599)], j.ult[0][static_cast<size_t>(a + 598)]);
    EXPECT_TRUE(std::isnan(j.pen[0][static_cast<size_t>(a)]));
    EXPECT_TRUE(std::isnan(j.ult[0][static_cast<size_t>(a + 198)]));
    EXPECT_EQ(j.ult[0][static_cast<size_t>(a + 199)], ema_direta(p.data() + a, 200, 200));
}

TEST(IndicadorJanelas, OneTickReadingHasUltButNoPen) {
    const Mercado M = serie_leituras({1, 3});
    const Janelas j = _janelas(M, _alg_sma(1));
    EXPECT_EQ(j.ult[0][0], M.p()[0]);
    EXPECT_TRUE(std::isnan(j.pen[0][0]));
    EXPECT_TRUE(std::isnan(j.pen[0][1]));
    EXPECT_EQ(j.pen[0][2], j.ult[0][1]);
}

// The lane kernels against the plain scalar run, bit for bit, on readings at the
// edges of the window and of the lane groups.
TEST(IndicadorJanelas, FastPathEqualsScalarReferenceBitForBit) {
    const Mercado M = serie_leituras({1, 599, 600, 601, 1500, 2, 616, 617, 633, 37, 1201}, 11);
    const std::vector<AlgoMedia> algos = {
        // The SMA's skewed vectors change how they step around n = 28 and 570
        // (4-wide) and n = 14 and 584 (2-wide).
        _alg_sma(1),   _alg_sma(2),   _alg_sma(3),          _alg_sma(14),        _alg_sma(15),
        _alg_sma(27),  _alg_sma(28),  _alg_sma(29),         _alg_sma(50),        _alg_sma(570),
        _alg_sma(571), _alg_sma(584), _alg_sma(585),
        _alg_sma(597), _alg_sma(598), _alg_sma(599),        _alg_sma(600),       _alg_sma(601),
        _alg_sma(1000), _alg_ema(1),  _alg_ema(2),          _alg_ema(14),        _alg_ema(100),
        _alg_ema(589), _alg_ema(598), _alg_ema(599),        _alg_ema(600),       _alg_ema(900),
        _alg_macd(12, 26, 9), _alg_macd(26, 12, 9), _alg_macd(5, 5, 3), _alg_macd(1, 1, 1),
        _alg_macd(300, 200, 289), _alg_macd(1, 600, 1), _alg_macd(599, 1, 1), _alg_macd(600, 600, 5),
        _alg_macd(590, 2, 8), _alg_macd(3, 7, 600),
        // The periods that out-of-range conditions are clamped to.
        _alg_sma(INT64_MAX), _alg_ema(INT64_MAX), _alg_macd(INT64_MAX, INT64_MAX, INT64_MAX), _alg_macd(2, 3, INT64_MAX)};
    // Both forms of the kernels: AVX2 (where this machine has it) and plain x86-64.
    for (const bool avx2 : {true, false}) {
        const davu::teste::FormaKernels forma(avx2);
        for (const AlgoMedia& al : algos) {
            const Janelas r = _janelas_escalar(M, al), f = _janelas(M, al);
            ASSERT_EQ(r.ult.size(), static_cast<size_t>(al.nsaida()));
            for (int s = 0; s < al.nsaida(); ++s) {
                size_t dif = 0, primeiro = 0;
                for (size_t t = 0; t < static_cast<size_t>(M.T); ++t) {
                    if (!mesmos_bits(r.ult[static_cast<size_t>(s)][t], f.ult[static_cast<size_t>(s)][t]) ||
                        !mesmos_bits(r.pen[static_cast<size_t>(s)][t], f.pen[static_cast<size_t>(s)][t])) {
                        if (dif++ == 0) primeiro = t;
                    }
                }
                EXPECT_EQ(dif, 0u) << "avx2 " << avx2 << " tipo " << static_cast<int>(al.tipo) << " n " << al.n << " f " << al.f << " s "
                                   << al.s << " g " << al.g << " saida " << s << " tick " << primeiro;
            }
        }
    }
}
