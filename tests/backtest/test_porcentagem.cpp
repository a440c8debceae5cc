// Percentage condition over a small series with a gap.
#include <gtest/gtest.h>

#include "comum/erros.h"
#include "comum/json.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/porcentagem.h"

using davu::Json;
using davu::MascaraGatilhos;

namespace {

// Same shape as the pattern fixture: two readings of an R_ market.
//   t     0  1  2  3  4  5 | 6  7  8  9
//   d     7  3  8  8  1  7 | 3  0  5  7
//   dir   -  +  -  0  +  - | -  +  -  +
//   hlen  1  2  3  4  5  6 | 1  2  3  4
davu::Mercado serie() {
    return davu::Mercado("R_10", {0, 2, 4, 6, 8, 10, 20, 22, 24, 26},
                         {1007, 1013, 1008, 1008, 1021, 1017, 1023, 1030, 1025, 1027}, 2);
}

// The length is fixed at 10 to match the series above, so listed ticks must be 0 to 9.
MascaraGatilhos mascara(std::initializer_list<int> uns) {
    MascaraGatilhos m(10, 0);
    for (int t : uns) m[static_cast<size_t>(t)] = 1;
    return m;
}

// Y is the window in ticks and X the count to compare with; X is a double so that fractions can be
// tried. A null op leaves the operator key out, which is not the same as passing an unknown name.
Json cond(Json item, const char* op, int64_t Y, double X) {
    Json c = {{"kind", "PORCENTAGEM"}, {"percent_window", Y}, {"percent_count", X}, {"percent_item", item}};
    if (op) c["percent_operator"] = op;
    return c;
}

}  // namespace

// The window holds the last Y ticks, the current one included, and a tick qualifies only when its
// reading already has Y ticks. An EVEN window of 20 therefore matches nowhere, although a count of
// at most 20 would hold. A missing or unknown operator acts as MENOR OU IGUAL. Item 12 is a valid
// number that no digit equals, so its count is 0 wherever the window fits.
TEST(Porcentagem, ContaOItemNaJanelaDaLeitura) {
    const davu::Mercado M = serie();
    struct Caso {
        Json item;
        const char* op;
        int64_t Y;
        double X;
        MascaraGatilhos esperado;
    };
    const Caso casos[] = {
        {"EVEN", "MAIOR OU IGUAL", 1, 1.0, mascara({2, 3, 7})},
        // ODD counts over 3 ticks: -, -, 2, 1, 1, 2, 3, 2, 2, 2; tick 7's window crosses the gap.
        {"ODD", "EXATAMENTE", 3, 2.0, mascara({2, 5, 8, 9})},
        {"ODD", "EXATAMENTE", 3, 2.5, mascara({})},
        {"ODD", "MAIOR OU IGUAL", 3, 2.5, mascara({})},
        {"ODD", "MENOR OU IGUAL", 3, 2.5, mascara({2, 3, 4, 5, 8, 9})},
        {"ODD", "MAIOR OU IGUAL", 2, 2.0, mascara({1, 5, 9})},
        // The reading's first tick has no direction: at tick 2 the window holds one UP only.
        {"UP", "MAIOR OU IGUAL", 3, 2.0, mascara({9})},
        {"UP", "EXATAMENTE", 3, 1.0, mascara({2, 3, 4, 5, 8})},
        {"DOWN", "MENOR OU IGUAL", 2, 0.0, mascara({1, 4, 7})},
        {"7", "EXATAMENTE", 1, 1.0, mascara({0, 5, 9})},
        {"7", "EXATAMENTE", 6, 2.0, mascara({5})},
        {" 7", "EXATAMENTE", 1, 1.0, mascara({0, 5, 9})},
        {"07", "EXATAMENTE", 1, 1.0, mascara({0, 5, 9})},
        {"+7", "EXATAMENTE", 1, 1.0, mascara({0, 5, 9})},
        {"\u00a0\u0667\n", "EXATAMENTE", 1, 1.0, mascara({0, 5, 9})},
        {7, "EXATAMENTE", 1, 1.0, mascara({0, 5, 9})},
        {"-0", "EXATAMENTE", 1, 1.0, mascara({7})},
        {"12", "EXATAMENTE", 2, 0.0, mascara({1, 2, 3, 4, 5, 7, 8, 9})},
        {"8", "MENOR OU IGUAL", 4, 1.0, mascara({9})},
        {"8", nullptr, 4, 1.0, mascara({9})},
        {"8", "IGUAL", 4, 1.0, mascara({9})},
        {"8", "MAIOR OU IGUAL", 4, 2.0, mascara({3, 4, 5})},
        {"EVEN", "MENOR OU IGUAL", 20, 20.0, mascara({})},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.item.dump() + " " + (c.op ? c.op : "-") + " " + std::to_string(c.X) + "/" +
                     std::to_string(c.Y));
        // The mask is compared whole, so a match at an extra tick fails as much as a missing one.
        EXPECT_EQ(davu::cond_pct(M, cond(c.item, c.op, c.Y, c.X)), c.esperado);
    }
}

// Names are matched with exact case, so "up" is not UP and is then read as a number, which fails.
// Whole numbers pass as text or JSON integers, but 5.0 is refused in both forms. Window and count
// are valid here, leaving the item as the only cause.
TEST(Porcentagem, ItemQueNaoEhNumeroEncerraOBacktest) {
    const davu::Mercado M = serie();
    for (const Json& item : {Json("up"), Json("Up"), Json("5.0"), Json("abc"), Json(nullptr), Json(5.0), Json("7\u001c"),
                            Json("1__0"), Json("")}) {
        SCOPED_TRACE(item.dump());
        const Json c = cond(item, "EXATAMENTE", 3, 1.0);
        EXPECT_THROW(davu::cond_pct(M, c), davu::Falha);
    }
    // A row without the key must fail in the same way as one whose item is null.
    Json sem_item = cond("UP", "EXATAMENTE", 3, 1.0);
    sem_item.erase("percent_item");
    EXPECT_THROW(davu::cond_pct(M, sem_item), davu::Falha);
}
