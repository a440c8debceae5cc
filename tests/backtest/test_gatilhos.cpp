// Trigger mask of a compiled rule line: history guard and dispatch over the condition kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comum/erros.h"
#include "comum/json.h"
#include "validador/backtest/gatilhos.h"
#include "validador/backtest/regra.h"

using namespace davu;

namespace {

Regra regra(const std::string& conds) {
    return Regra(ler_json(R"({"contract_label": "CALL", "duration": 1, "conditions": [)" + conds + "]}"), 0);
}

std::vector<int> uns(const MascaraGatilhos& m) {
    std::vector<int> r;
    for (size_t t = 0; t < m.size(); ++t)
        if (m[t]) r.push_back(static_cast<int>(t));
    return r;
}

// One R_ reading of n ticks from `ep` (step 2 s), prices with the digit 0 everywhere.
Mercado leitura(int64_t n, int64_t ep = 1000) {
    std::vector<int64_t> e, p;
    for (int64_t i = 0; i < n; ++i) {
        e.push_back(ep + 2 * i);
        p.push_back(1000 + 10 * (i % 3));
    }
    return Mercado("R_10", e, p, 2);
}

}  // namespace

TEST(Gatilhos, UniversalFiresEverywhereAndTimerMatchesTheClock) {
    const Mercado M = leitura(8, 86400 * 3 - 6);  // epochs ...86394 .. 86408 of the day
    EXPECT_EQ(uns(gatilhos_regra(M, regra(R"({"kind": "UNIVERSAL"})"))), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Epochs 86394+2i: 86398 is 23:59:58; no tick at 23:59:59. Odd epochs instead:
    const Mercado N = leitura(4, 86400 * 5 - 3);  // 86397, 86399, 86401, 86403
    EXPECT_EQ(uns(gatilhos_regra(N, regra(R"({"kind": "TIMER", "timer": "23:59:59"})"))), std::vector<int>{1});
    EXPECT_EQ(uns(gatilhos_regra(N, regra(R"({"kind": "TIMER", "timer": "XX:XX:01"})"))), std::vector<int>{2});
    // Two timers must both hold.
    EXPECT_EQ(uns(gatilhos_regra(N, regra(R"({"kind": "TIMER", "timer": "23:XX:XX"}, {"kind": "TIMER", "timer": "XX:XX:59"})"))),
              std::vector<int>{1});
    EXPECT_TRUE(uns(gatilhos_regra(N, regra(R"({"kind": "TIMER", "timer": "23:XX:XX"}, {"kind": "TIMER", "timer": "00:XX:XX"})"))).empty());
}

TEST(Gatilhos, TheLinesLargestNeedGuardsEveryCondition) {
    const Mercado M = leitura(30);
    const Regra R = regra(R"({"kind": "PADRÃO", "pattern": "EEE"},
        {"kind": "PORCENTAGEM", "percent_window": 20, "percent_count": 0, "percent_item": "EVEN", "percent_operator": "MAIOR OU IGUAL"})");
    ASSERT_EQ(R.need, 21);
    std::vector<int> esperado;
    for (int t = 20; t < 30; ++t) esperado.push_back(t);
    EXPECT_EQ(uns(gatilhos_regra(M, R)), esperado);
    // A timer with an RSI of period 14 (need 15): the timer's ticks among the first 14 do not trigger.
    // Epoch 1000 is second 40 of its minute: second 50 falls on tick 5, second 10 on tick 15.
    for (const auto& [timer, esperado] : std::vector<std::pair<std::string, std::vector<int>>>{{"XX:XX:50", {}},
                                                                                              {"XX:XX:10", {15}}}) {
        const Regra Q = regra(R"({"kind": "TIMER", "timer": ")" + timer + R"("}, {"kind": "INDICADORES",
            "indicator": "RSI", "indicator_period": 14, "indicator_condition": "RSI MAIOR OU IGUAL",
            "indicator_threshold": 0})");
        ASSERT_EQ(Q.need, 15);
        EXPECT_EQ(uns(gatilhos_regra(M, Q)), esperado) << timer;
    }
}

TEST(Gatilhos, AnIndicatorFalseEverywhereEmptiesTheMask) {
    const Mercado M = leitura(30);
    EXPECT_TRUE(uns(gatilhos_regra(M, regra(R"({"kind": "UNIVERSAL"},
        {"kind": "INDICADORES", "indicator": "sma", "indicator_period": 3, "indicator_condition": "PREÇO ACIMA"})"))).empty());
    // Prices 1000, 1010, 1020, 1000...: the price is above its SMA 3 at the top of each climb.
    const std::vector<int> u = uns(gatilhos_regra(M, regra(R"({"kind": "INDICADORES", "indicator": "SMA",
        "indicator_period": 3, "indicator_condition": "PREÇO ACIMA"})")));
    ASSERT_FALSE(u.empty());
    EXPECT_EQ(u.front(), 5);  // tick 2 is above its average too, but the line needs 4 ticks
}

TEST(Gatilhos, ALaterConditionStillFailsWhenTheMaskIsAlreadyEmpty) {
    const Mercado M = leitura(5);  // need 21 leaves nothing
    Regra R = regra(R"({"kind": "INDICADORES", "indicator": "BB", "indicator_period": 20, "indicator_deviation": 2},
        {"kind": "INDICADORES", "indicator": "MACD"})");
    R.conds[0]["indicator_condition"] = "NOME FORA DA LISTA";
    EXPECT_THROW(gatilhos_regra(M, R), Falha);
    Regra S = regra(R"({"kind": "UNIVERSAL"}, {"kind": "INDICADORES", "indicator": "MACD"})");
    S.conds[1]["indicator_condition"] = "NOME FORA DA LISTA";
    EXPECT_THROW(gatilhos_regra(M, S), Falha);
}

TEST(Gatilhos, ReleasedSeriesIsRefused) {
    Mercado M = leitura(5);
    M.liberar();
    EXPECT_THROW(gatilhos_regra(M, regra(R"({"kind": "UNIVERSAL"})")), Falha);
}
