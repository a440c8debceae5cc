// Bollinger bands and RSI over the whole series.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "indicadores_fixture.h"
#include "validador/backtest/bandas.h"

using namespace davu;
using davu::teste::mesmos_bits;
using davu::teste::serie_leituras;

namespace {

// Passed as the band factor to prove that it blanks the outer bands without touching the middle
// one.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Prices are integers scaled by dec: 25 with dec 1 is read as 2.5. Epochs step by 2 s from 0, with
// no gap.
Mercado precos(const std::vector<int64_t>& pi, int64_t dec = 0) {
    std::vector<int64_t> e;
    for (size_t i = 0; i < pi.size(); ++i) e.push_back(static_cast<int64_t>(2 * i));
    return Mercado("R_10", e, pi, dec);
}

}  // namespace

TEST(IndicadorBandas, WorkedWindows) {
    // Mean 3 and squared deviations 4+1+0+1+4 = 10; dividing by n, not n - 1, gives variance 2,
    // hence the root of 2 below.
    const Bandas b = _bb(precos({1, 2, 3, 4, 5}), 5, 2.0);
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(std::isnan(b.media[static_cast<size_t>(t)]) && std::isnan(b.superior[static_cast<size_t>(t)]) &&
                    std::isnan(b.inferior[static_cast<size_t>(t)]));
    EXPECT_EQ(b.media[4], 3.0);
    EXPECT_EQ(b.superior[4], 3.0 + 2.0 * std::sqrt(2.0));
    EXPECT_EQ(b.inferior[4], 3.0 - 2.0 * std::sqrt(2.0));

    // A flat window must give a deviation of exactly 0; any rounding residue would split the three
    // bands and fail the equality.
    const Bandas c = _bb(precos({25, 25, 25, 25, 25}, 1), 5, 2.0);
    EXPECT_EQ(c.media[4], 2.5);
    EXPECT_EQ(c.superior[4], 2.5);
    EXPECT_EQ(c.inferior[4], 2.5);

    const Mercado M = precos({11, 17, 13, 19, 12}, 1);
    // With period 1 the mean is the price itself and the deviation is 0, so even a factor of 3
    // leaves all bands on the price.
    const Bandas um = _bb(M, 1, 3.0);
    for (size_t t = 0; t < 5; ++t) {
        EXPECT_EQ(um.media[t], M.p()[t]);
        EXPECT_EQ(um.superior[t], M.p()[t]);
        EXPECT_EQ(um.inferior[t], M.p()[t]);
    }
    const Bandas semk = _bb(M, 2, NaN);
    EXPECT_FALSE(std::isnan(semk.media[3]));
    EXPECT_TRUE(std::isnan(semk.superior[3]) && std::isnan(semk.inferior[3]));
    // The factor's sign is kept: -1 puts the upper band below the lower one.
    const Bandas neg = _bb(M, 3, -1.0);
    EXPECT_LT(neg.superior[4], neg.inferior[4]);
    const Bandas zero = _bb(M, 3, 0.0);
    EXPECT_EQ(zero.superior[4], zero.media[4]);
    // A period of 9 over five ticks never fills its window.
    EXPECT_TRUE(std::isnan(_bb(M, 9, 2.0).media[4]));
}

TEST(IndicadorRsi, WorkedWindows) {
    struct Caso {
        std::vector<int64_t> pi;
        int64_t n;
        double esperado;  // at the last tick
    };
    // The last case has gain 3/3 = 1 and loss 2/3, so the ratio is 1.5 and the RSI is 100 -
    // 100/2.5 = 60. A window without losses gives 100, even when it has no gains either.
    const std::vector<Caso> casos = {
        {{5, 6, 5, 6, 5}, 4, 50.0},   // gains 0.5, losses 0.5
        {{1, 2, 2, 3, 4}, 4, 100.0},  // no fall
        {{7, 7, 7, 7}, 3, 100.0},     // no change at all
        {{9, 8, 8, 6}, 3, 0.0},       // no rise
        {{3, 4}, 1, 100.0},
        {{4, 4}, 1, 100.0},
        {{4, 3}, 1, 0.0},
        {{10, 13, 12, 11}, 3, 100.0 - 100.0 / (1.0 + (3.0 / 3.0) / (2.0 / 3.0))},
    };
    for (const Caso& c : casos) {
        const std::vector<double> r = _rsi(precos(c.pi), c.n);
        EXPECT_EQ(r.back(), c.esperado) << c.n;
        // n changes need n + 1 ticks, so the first value sits at index n.
        for (int64_t t = 0; t < c.n && t < static_cast<int64_t>(r.size()); ++t)
            EXPECT_TRUE(std::isnan(r[static_cast<size_t>(t)]));
    }
}

TEST(IndicadorBandas, FastPathEqualsScalarReferenceBitForBit) {
    // These readings total 3356 ticks, so periods 3355 to 3357 straddle the series length: at 3356
    // the bands have one value and the RSI none.
    const Mercado M = serie_leituras({1, 5, 599, 600, 601, 17, 1500, 33}, 3);
    // Flat stretches make zero changes and zero losses: the RSI's 100 branch.
    const Mercado plano = precos({5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 4, 4});
    for (const bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2" : "x86-64");
        const davu::teste::FormaKernels forma(avx2);
        for (int64_t n : {1, 2, 3, 5, 14, 16, 17, 20, 100, 589, 3355, 3356, 3357, 5000}) {
            for (double k : {2.0, 0.5, NaN}) {
                const Bandas f = _bb(M, n, k), r = _bb_escalar(M, n, k);
                for (size_t t = 0; t < static_cast<size_t>(M.T); ++t) {
                    // Bits are compared because NaN differs from itself under ==, and warm-up
                    // ticks and the NaN factor both produce it.
                    ASSERT_TRUE(mesmos_bits(f.media[t], r.media[t]) && mesmos_bits(f.superior[t], r.superior[t]) &&
                                mesmos_bits(f.inferior[t], r.inferior[t]))
                        << "n " << n << " t " << t;
                }
            }
            const std::vector<double> f = _rsi(M, n), r = _rsi_escalar(M, n);
            for (size_t t = 0; t < static_cast<size_t>(M.T); ++t)
                ASSERT_TRUE(mesmos_bits(f[t], r[t])) << "rsi n " << n << " t " << t;
        }
        for (int64_t n : {1, 2, 3, 4, 20}) {
            const std::vector<double> f = _rsi(plano, n), r = _rsi_escalar(plano, n);
            for (size_t t = 0; t < f.size(); ++t) ASSERT_TRUE(mesmos_bits(f[t], r[t])) << n << " " << t;
        }
    }
}
