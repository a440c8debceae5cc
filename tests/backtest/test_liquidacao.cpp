#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "comum/json.h"
#include "validador/backtest/liquidacao.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/regra.h"

namespace davu {
namespace {

Regra linha(const char* label, int64_t dur, const char* un = "t", const char* digit = "5") {
    return Regra(0, Json{{"contract_label", label},
                         {"duration", dur},
                         {"duration_unit", un},
                         {"digit", digit},
                         {"conditions", Json::array({{{"kind", "UNIVERSAL"}}})}});
}

std::vector<int64_t> passos(int64_t e0, int64_t n, int64_t passo = 2) {
    std::vector<int64_t> e;
    for (int64_t t = 0; t < n; ++t) e.push_back(e0 + passo * t);
    return e;
}

struct Esperado {
    EstadoLiq estado;
    int64_t rix;
    std::optional<bool> win;
    std::optional<int64_t> ent, sai;
};

void confere(const Mercado& M, const Regra& R, int64_t i, const Esperado& x) {
    const Liquidacao l = liquidar(M, R, i);
    SCOPED_TRACE(R.contrato + " " + std::to_string(R.N) + R.un + " em " + std::to_string(i));
    EXPECT_EQ(texto_estado(l.estado), texto_estado(x.estado));
    EXPECT_EQ(l.rix, x.rix);
    EXPECT_EQ(l.win, x.win);
    EXPECT_EQ(l.ent, x.ent);
    EXPECT_EQ(l.sai, x.sai);
}

constexpr auto OK = EstadoLiq::ok;
constexpr auto BURACO = EstadoLiq::buraco;
constexpr auto FIM = EstadoLiq::fim;

TEST(Liquidacao, ContratosDeTicks) {
    // digits:                        0    5    0    0    0    5    8    9    5    0
    const Mercado M("R_100", passos(1000, 10), {100, 105, 110, 110, 120, 115, 118, 119, 125, 130}, 2);
    confere(M, linha("DIFERE", 1), 0, {OK, 1, false, 1, 1});
    confere(M, linha("MATCH", 1), 0, {OK, 1, true, 1, 1});
    confere(M, linha("DIFERE", 1), 1, {OK, 2, true, 2, 2});
    confere(M, linha("EVEN", 3), 0, {OK, 3, true, 1, 3});
    confere(M, linha("EVEN", 3), 2, {OK, 5, false, 3, 5});  // tick i+1 plays no part
    confere(M, linha("ODD", 3), 2, {OK, 5, true, 3, 5});
    confere(M, linha("OVER", 1, "t", "8"), 5, {OK, 6, false, 6, 6});
    confere(M, linha("OVER", 1, "t", "8"), 6, {OK, 7, true, 7, 7});
    confere(M, linha("UNDER", 1, "t", "1"), 1, {OK, 2, true, 2, 2});
    confere(M, linha("UNDER", 1, "t", "1"), 0, {OK, 1, false, 1, 1});
    // Price contracts take the tick after the trigger as their spot.
    confere(M, linha("CALL", 5), 0, {OK, 6, true, 1, 6});
    confere(M, linha("PUT", 5), 0, {OK, 6, false, 1, 6});
    confere(M, linha("ONLY UP", 2), 0, {OK, 3, false, 1, 3});  // 105, 110, 110: a flat step loses
    confere(M, linha("ONLY UP", 2), 4, {OK, 7, true, 5, 7});   // 115, 118, 119
    confere(M, linha("ONLY DOWN", 2), 3, {OK, 6, false, 4, 6});
    // Past the period's last tick.
    confere(M, linha("EVEN", 3), 7, {FIM, -1, std::nullopt, std::nullopt, std::nullopt});
    confere(M, linha("CALL", 1), 9, {FIM, -1, std::nullopt, std::nullopt, std::nullopt});
    confere(M, linha("EVEN", 1), 9, {FIM, -1, std::nullopt, std::nullopt, std::nullopt});

    const Mercado plano("R_100", passos(1000, 7), {100, 100, 100, 100, 100, 100, 100}, 2);
    confere(plano, linha("CALL", 5), 0, {OK, 6, false, 1, 6});
    confere(plano, linha("PUT", 5), 0, {OK, 6, false, 1, 6});
    const Mercado desce("R_100", passos(1000, 4), {130, 120, 110, 100}, 2);
    confere(desce, linha("ONLY DOWN", 2), 0, {OK, 3, true, 1, 3});
}

TEST(Liquidacao, ContratosDeTicksNaLacuna) {
    const Mercado M("R_100", {1000, 1002, 1004, 1010, 1012, 1014}, {100, 101, 102, 103, 104, 105}, 2);
    confere(M, linha("EVEN", 1), 1, {OK, 2, true, 2, 2});
    confere(M, linha("EVEN", 2), 1, {BURACO, 3, std::nullopt, std::nullopt, std::nullopt});
    confere(M, linha("CALL", 1), 1, {BURACO, 3, std::nullopt, std::nullopt, std::nullopt});
    confere(M, linha("EVEN", 1), 2, {BURACO, 3, std::nullopt, std::nullopt, std::nullopt});
    confere(M, linha("EVEN", 2), 4, {FIM, -1, std::nullopt, std::nullopt, std::nullopt});
}

TEST(Liquidacao, ContratosDeTempo) {
    // Reading 0: ticks 0..40 at epochs 0..80; reading 1: ticks 41..60 at 100..138.
    std::vector<int64_t> e = passos(0, 41), p;
    for (int64_t x : passos(100, 20)) e.push_back(x);
    for (size_t t = 0; t < e.size(); ++t) p.push_back(1000 + static_cast<int64_t>(t));
    const Mercado M("R_100", e, p, 2);
    // A tick exactly on the end time is both exit and result tick.
    confere(M, linha("CALL", 1, "m"), 0, {OK, 30, true, 1, 30});
    confere(M, linha("PUT", 1, "m"), 1, {OK, 31, false, 2, 31});
    // 15 s from an even epoch: exit at +14 s, result at +16 s.
    confere(M, linha("CALL", 15, "s"), 0, {OK, 8, true, 1, 7});
    // The reading's last tick lies on the end time.
    confere(M, linha("CALL", 1, "m"), 10, {OK, 40, true, 11, 40});
    // The end time falls behind the gap: ticks exist at and after it, still a gap.
    confere(M, linha("CALL", 1, "m"), 20, {BURACO, 41, std::nullopt, std::nullopt, std::nullopt});
    confere(M, linha("CALL", 1, "m"), 40, {BURACO, 41, std::nullopt, std::nullopt, std::nullopt});
    confere(M, linha("CALL", 1, "m"), 60, {FIM, -1, std::nullopt, std::nullopt, std::nullopt});
    confere(M, linha("CALL", 1, "h"), 45, {FIM, -1, std::nullopt, std::nullopt, std::nullopt});

    // A repeated epoch right on the end time opens a new reading: the result is past the gap.
    std::vector<int64_t> r = passos(0, 31);
    r.push_back(60);
    r.push_back(62);
    const Mercado rep("R_100", r, std::vector<int64_t>(r.size(), 500), 2);
    confere(rep, linha("CALL", 1, "m"), 0, {BURACO, 31, std::nullopt, std::nullopt, std::nullopt});
}

}  // namespace
}  // namespace davu
