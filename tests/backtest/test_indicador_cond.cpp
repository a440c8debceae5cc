// Indicator conditions: strict or inclusive comparisons, NaN guards, history guard.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "comum/erros.h"
#include "indicadores_fixture.h"
#include "validador/backtest/bandas.h"
#include "validador/backtest/cond_indicador.h"
#include "validador/backtest/janelas.h"

using namespace davu;
using davu::teste::serie_leituras;

namespace {

// Serves as deviation or threshold; a comparison with it is false, so the condition must not
// trigger.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// A record as the rule line compiles it: every numeric key present.
Json cond(const Json& ind, const std::string& nome, int64_t n = 3, double dev = 2.0, double lim = 50.0) {
    Json c = {{"kind", "INDICADORES"}};
    // A null indicator leaves the key out of the record altogether, which is different from
    // storing a null.
    if (!ind.is_null()) c["indicator"] = ind;
    c["indicator_condition"] = nome;
    c["indicator_period"] = n;
    // The MACD reads these three periods and not indicator_period, so its tests override them
    // here.
    c["indicator_fast"] = 12;
    c["indicator_slow"] = 26;
    c["indicator_signal"] = 9;
    c["indicator_deviation"] = dev;
    c["indicator_threshold"] = lim;
    return c;
}

// Each index in gaps makes the step before that tick 9 s instead of 2 s, which starts a new
// reading there. An index of 0 would only shift the first epoch.
Mercado precos(const std::vector<int64_t>& pi, std::vector<int64_t> gaps = {}) {
    std::vector<int64_t> e;
    int64_t ep = 0;
    for (size_t i = 0; i < pi.size(); ++i) {
        for (int64_t g : gaps)
            if (g == static_cast<int64_t>(i)) ep += 7;
        e.push_back(ep);
        ep += 2;
    }
    return Mercado("R_10", e, pi, 0);
}

// Indices of the ticks that trigger, so that expectations can be written as short lists.
std::vector<int> uns(const MascaraGatilhos& m) {
    std::vector<int> r;
    for (size_t t = 0; t < m.size(); ++t)
        if (m[t]) r.push_back(static_cast<int>(t));
    return r;
}

}  // namespace

TEST(IndicadorCond, FlatPricesSeparateStrictFromInclusiveTests) {
    // Price 5 everywhere, a gap before tick 6: SMA = 5 = every band, RSI = 100.
    const Mercado M = precos(std::vector<int64_t>(12, 5), {6});
    struct Caso {
        Json c;
        std::vector<int> esperado;
    };
    const std::vector<int> guarda = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11};  // all but each reading's first tick
    // SMA tests are strict, so 5 > 5 is false, while band and RSI tests include equality. Bands
    // and RSI also run across the gap: tick 7 is only the second of its reading yet triggers with
    // period 3, and tick 6 is hidden by the guard alone. An unknown indicator code yields an empty
    // mask instead of an exception.
    const std::vector<Caso> casos = {
        {cond("SMA", "PREÇO ACIMA"), {}},
        {cond("SMAA", "PREÇO ABAIXO"), {}},
        {cond("SMA", "INDICADOR SUBINDO"), {}},
        {cond("SMA", "INDICADOR DESCENDO"), {}},
        {cond("SMA", "OUTRA COISA"), {}},
        {cond("BB", "PREÇO ACIMA BANDA SUPERIOR"), {2, 3, 4, 5, 7, 8, 9, 10, 11}},
        {cond("BB", "PREÇO ABAIXO BANDA INFERIOR"), {2, 3, 4, 5, 7, 8, 9, 10, 11}},
        {cond("BB", "PREÇO DENTRO DAS BANDAS"), {2, 3, 4, 5, 7, 8, 9, 10, 11}},
        {cond("BB", "PREÇO FORA DAS BANDAS"), {2, 3, 4, 5, 7, 8, 9, 10, 11}},
        {cond("BB", "PREÇO DENTRO DAS BANDAS", 3, NaN), {}},
        {cond("BBA", "PREÇO ACIMA DA LINHA"), {}},
        {cond("RSI", "RSI MAIOR OU IGUAL", 3, 2.0, 100.0), {3, 4, 5, 7, 8, 9, 10, 11}},
        {cond("RSIA", "RSI MENOR OU IGUAL", 3, 2.0, 100.0), {3, 4, 5, 7, 8, 9, 10, 11}},
        {cond("RSI", "RSI MENOR OU IGUAL", 3, 2.0, 99.0), {}},
        {cond("RSI", "PREÇO ACIMA", 3, 2.0, 100.0), {3, 4, 5, 7, 8, 9, 10, 11}},  // unknown name: r <= t
        {cond("RSI", "RSI MAIOR OU IGUAL", 3, 2.0, NaN), {}},
        {cond("BB", "PREÇO DENTRO DAS BANDAS", 1), guarda},
        {cond("sma", "PREÇO ACIMA"), {}},
        {cond("", "PREÇO ACIMA"), {}},
        {cond(nullptr, "PREÇO ACIMA"), {}},
        {cond(7, "PREÇO ACIMA"), {}},
    };
    for (const Caso& c : casos) EXPECT_EQ(uns(cond_indicador(M, c.c)), c.esperado) << c.c.dump();
}

TEST(IndicadorCond, MovingAverageOnARisingReading) {
    // Rising prices: price above its SMA and the SMA rising, but only once the previous point exists.
    std::vector<int64_t> pi;
    for (int i = 0; i < 10; ++i) pi.push_back(10 + i);
    // The gap before tick 5 splits the series into readings 0-4 and 5-9.
    const Mercado M = precos(pi, {5});
    // The SMA restarts in each reading: at tick 2 it is 11 against a price of 12, and ticks 5 and
    // 6 have no average yet.
    EXPECT_EQ(uns(cond_indicador(M, cond("SMA", "PREÇO ACIMA"))), (std::vector<int>{2, 3, 4, 7, 8, 9}));
    // Rising compares with the previous average, so each reading starts one tick later than in the
    // price test: 3 and 8.
    EXPECT_EQ(uns(cond_indicador(M, cond("SMA", "INDICADOR SUBINDO"))), (std::vector<int>{3, 4, 8, 9}));
    EXPECT_EQ(uns(cond_indicador(M, cond("EMAA", "PREÇO ABAIXO"))), std::vector<int>{});
    EXPECT_EQ(uns(cond_indicador(M, cond("EMA", "INDICADOR SUBINDO"))), (std::vector<int>{3, 4, 8, 9}));
    // BBA: the middle line needs no factor; its previous value crosses the gap, the guard hides tick 5.
    EXPECT_EQ(uns(cond_indicador(M, cond("BBA", "LINHA SUBINDO", 3, NaN))), (std::vector<int>{3, 4, 6, 7, 8, 9}));
    EXPECT_EQ(uns(cond_indicador(M, cond("BBA", "PREÇO ACIMA DA LINHA", 3, NaN))), (std::vector<int>{2, 3, 4, 6, 7, 8, 9}));
    // Unlike the middle line, the upper one needs the factor, so a NaN deviation makes it NaN and
    // nothing triggers.
    Json sup = cond("BBA", "PREÇO ACIMA DA LINHA", 3, NaN);
    sup["indicator_line"] = "SUPERIOR";
    EXPECT_EQ(uns(cond_indicador(M, sup)), std::vector<int>{});
    sup["indicator_line"] = "superior";  // not exact: the middle line
    EXPECT_EQ(uns(cond_indicador(M, sup)), (std::vector<int>{2, 3, 4, 6, 7, 8, 9}));
    // At tick 2 the lower band is 11 minus about 0.82, or 10.18, and the price of 12 is above it.
    Json inf = cond("BBA", "PREÇO ACIMA DA LINHA", 3, 1.0);
    inf["indicator_line"] = "INFERIOR";
    EXPECT_EQ(uns(cond_indicador(M, inf)), (std::vector<int>{2, 3, 4, 6, 7, 8, 9}));
}

TEST(IndicadorCond, MacdCrossingsAndStrictness) {
    // Zero prices make line and signal exactly 0; a jump crosses up, a drop crosses down.
    std::vector<int64_t> pi(40, 0);
    // The fall back to 0 at tick 32 already takes the line below the signal, so the drop at 35
    // adds no second downward crossing; the return to 0 at 37 crosses up.
    pi[30] = 1;
    pi[31] = 1;
    pi[35] = -1;
    pi[36] = -1;
    const Mercado M = precos(pi);
    // Periods 3, 6 and 3 give a signal from tick 7, well before the jump at 30. The default 12, 26
    // and 9 would have none until tick 33.
    auto macd = [&](const std::string& nome) {
        Json c = cond("MACD", nome);
        c["indicator_fast"] = 3;
        c["indicator_slow"] = 6;
        c["indicator_signal"] = 3;
        return uns(cond_indicador(M, c));
    };
    EXPECT_EQ(macd("CRUZOU PARA CIMA"), (std::vector<int>{30, 37}));  // at 30 the previous line equals the signal
    EXPECT_EQ(macd("CRUZOU PARA BAIXO"), std::vector<int>{32});
    // Before the jump line == signal == 0: none of the strict tests holds.
    for (const char* nome : {"MACD ACIMA DO SIGNAL", "MACD ABAIXO DO SIGNAL", "HISTOGRAMA POSITIVO", "HISTOGRAMA NEGATIVO"})
        for (int t : macd(nome)) EXPECT_GE(t, 30) << nome;
    // The histogram is line minus signal, so its sign must select the same ticks as the direct
    // comparison.
    EXPECT_EQ(macd("MACD ACIMA DO SIGNAL"), macd("HISTOGRAMA POSITIVO"));
    EXPECT_EQ(macd("MACD ABAIXO DO SIGNAL"), macd("HISTOGRAMA NEGATIVO"));
    // Without this, the two equalities above could hold between empty masks.
    EXPECT_FALSE(macd("MACD ACIMA DO SIGNAL").empty());
    // MACD and BB throw on a condition name they don't know, even one valid for another indicator;
    // SMA gives an empty mask and RSI falls back to its <= test.
    EXPECT_THROW(cond_indicador(M, cond("MACD", "PREÇO ACIMA")), Falha);
    EXPECT_THROW(cond_indicador(M, cond("BB", "LINHA SUBINDO")), Falha);
}

TEST(IndicadorCond, MasksFollowTheIndicatorValuesOnLongReadings) {
    const Mercado M = serie_leituras({700, 650, 3});
    const std::vector<double>& x = M.p();
    const Janelas e = _janelas(M, _alg_ema(40));
    const MascaraGatilhos acima = cond_indicador(M, cond("EMA", "PREÇO ACIMA", 40));
    const MascaraGatilhos sobe = cond_indicador(M, cond("EMA", "INDICADOR SUBINDO", 40));
    const Janelas mc = _janelas(M, _alg_macd(12, 26, 9));
    const MascaraGatilhos cima = cond_indicador(M, cond("MACD", "CRUZOU PARA CIMA"));
    const MascaraGatilhos baixo = cond_indicador(M, cond("MACD", "CRUZOU PARA BAIXO"));
    size_t n_cima = 0;
    for (size_t t = 0; t < x.size(); ++t) {
        const bool g = M.hlen(static_cast<int64_t>(t)) >= 2;
        EXPECT_EQ(acima[t] != 0, g && x[t] > e.ult[0][t]) << t;
        EXPECT_EQ(sobe[t] != 0, g && e.ult[0][t] > e.pen[0][t]) << t;
        const double m1 = mc.ult[0][t], s1 = mc.ult[1][t], m0 = mc.pen[0][t], s0 = mc.pen[1][t];
        const bool ok = g && !std::isnan(s0) && !std::isnan(s1);
        EXPECT_EQ(cima[t] != 0, ok && m0 <= s0 && m1 > s1) << t;
        EXPECT_EQ(baixo[t] != 0, ok && m0 >= s0 && m1 < s1) << t;
        n_cima += cima[t];
    }
    EXPECT_GT(n_cima, 0u);
}

TEST(IndicadorCond, ReleasedSeriesIsRefused) {
    Mercado M = precos({1, 2, 3});
    // Once released, the series must be refused with Falha rather than read.
    M.liberar();
    EXPECT_THROW(cond_indicador(M, cond("SMA", "PREÇO ACIMA")), Falha);
}

TEST(IndicadorCond, OutOfRangePeriodsNeverReachTheKernels) {
    // Zero, negative, huge and NaN periods must still return a mask with one entry per tick,
    // without throwing.
    const Mercado M = serie_leituras({40, 700});
    for (const Json& v : {Json(0), Json(-5), Json(1e300), Json(std::numeric_limits<double>::quiet_NaN()),
                          Json(std::numeric_limits<int64_t>::max()), Json(std::numeric_limits<uint64_t>::max())}) {
        for (const char* cod : {"SMA", "EMA", "BB", "BBA", "RSI"}) {
            // Each code gets a name it accepts, since BB and BBA would otherwise throw for the
            // name and hide the period check. The third character tells BBA from BB, where it is
            // the terminator.
            Json c = cond(cod, cod[0] == 'B' ? (cod[2] ? "LINHA SUBINDO" : "PREÇO DENTRO DAS BANDAS") : "PREÇO ACIMA");
            c["indicator_period"] = v;
            EXPECT_EQ(cond_indicador(M, c).size(), static_cast<size_t>(M.T)) << cod << " " << v.dump();
        }
        Json c = cond("MACD", "MACD ACIMA DO SIGNAL");
        c["indicator_fast"] = v;
        c["indicator_slow"] = v;
        c["indicator_signal"] = v;
        EXPECT_EQ(cond_indicador(M, c).size(), static_cast<size_t>(M.T)) << v.dump();
    }
    // Called directly, these functions reject a period below 1, so cond_indicador has to deal with
    // such values before calling them.
    EXPECT_THROW(_bb(M, 0, 2.0), Falha);
    EXPECT_THROW(_rsi(M, -1), Falha);
    EXPECT_THROW(_alg_sma(0), Falha);
}
