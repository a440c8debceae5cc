// simular over small bases written with the project's own tick-file writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "comum/erros.h"
#include "comum/json.h"
#include "test_simulacao_base.h"
#include "validador/backtest/simulacao.h"
#include "validador/backtest/tabelas.h"

namespace davu {
namespace {

// Outcome of an EVEN 1-tick entry on tick i: the parity of tick i+1's digit.
// Prices rise by 10 a tick and end in the given digit.
SerieTeste serie(std::string sym, std::vector<int> digitos, int64_t e0 = 1000, int64_t passo_ = 2) {
    // Adding 10 per tick leaves the units digit alone, so the last digit of each price is exactly
    // digitos[t]: tick 3 with digit 2 costs 100032.
    SerieTeste m{std::move(sym), {}, {}};
    for (size_t t = 0; t < digitos.size(); ++t) {
        m.epochs.push_back(e0 + passo_ * static_cast<int64_t>(t));
        m.precos.push_back(100000 + 10 * static_cast<int64_t>(t) + digitos[t]);
    }
    return m;
}

Json linha(const char* label, int64_t dur, bool hunter = false, Json extra = Json::object()) {
    Json r = {{"contract_label", label},
              {"duration", dur},
              {"duration_unit", "t"},
              {"hunter", hunter},
              {"conditions", Json::array({{{"kind", "UNIVERSAL"}}})}};
    // Merged last, so a key in extra replaces the default of the same name; tests use this to swap
    // "conditions" or to add "active".
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

Json bot_de(std::vector<Json> rows) { return Json{{"name", "teste"}, {"rows", rows}}; }

// Builds the configuration with only a name and its markets. The order of mercados matters, since
// it decides which market enters on a tie; resto adds or replaces the other keys.
Json caixa(std::vector<std::string> mercados, Json resto = Json::object()) {
    Json c = {{"nome", "cx"}, {"mercados", mercados}};
    for (auto& [k, v] : resto.items()) c[k] = v;
    return c;
}

// Result of one replay: the returned document and the progress lines in the order they were
// emitted.
struct Execucao {
    Json doc;
    std::vector<std::string> log;
};

// Runs simular on the base last written by escrever, so the files must be written first. With ini
// and fim left empty the run has no period bounds. A Falha leaves through here and takes the
// collected log with it.
Execucao rodar(const Json& bot, const Json& cfg, bool limites = true, bool registrar = true,
               const Json& taxas = nullptr, std::optional<int64_t> ini = std::nullopt,
               std::optional<int64_t> fim = std::nullopt) {
    Execucao x;
    x.doc = simular(pasta_base_de_teste(), bot, cfg, ini, fim, taxas,
                    {.limites = limites, .registrar = registrar, .log = [&](const std::string& s) { x.log.push_back(s); }});
    return x;
}

// One written entry per line, so a failed comparison shows which entry differs. Order, labels and
// the printed form of the numbers are all part of the check.
std::string entradas(const Json& doc) {
    std::string s;
    for (const Json& e : doc.at("entradas")) s += escrever_json(e) + "\n";
    return s;
}

// Reads and rewrites the expected text with the project's own writer, so the line breaks and
// indentation of the raw literals do not count in the comparison.
std::string json(const char* texto) { return escrever_json(ler_json(texto)); }

// The elapsed time changes from run to run, so only its type is checked before it is removed. doc
// is a copy, and the caller's document keeps the field.
std::string sem_tempo(Json doc) {
    EXPECT_TRUE(doc.at("segundos").is_number_float());
    doc.erase("segundos");
    return escrever_json(doc);
}

// Turns a failure into its message so that it can be compared in one line. Only Falha is caught;
// another exception type would go on and fail the test. "(sem erro)" stands for a run that
// completed.
std::string erro_de(const Json& bot, const Json& cfg, const Json& taxas = nullptr) {
    try {
        rodar(bot, cfg, true, false, taxas);
    } catch (const Falha& e) {
        return e.what();
    }
    return "(sem erro)";
}

class Simulacao : public BaseDeTeste {};

TEST_F(Simulacao, BarreiraZeroDocumentoCompleto) {
    // Each entry is settled by the next digit: 1 loses, 2 and 2 win, 3 loses, 4 wins. The sixth
    // tick triggers too but has no tick after it, so it is reported as aberta_no_fim and not as an
    // entry.
    escrever({serie("R_100", {0, 1, 2, 2, 3, 4})});
    const Execucao x = rodar(bot_de({linha("EVEN", 1)}), caixa({"R_100"}));
    EXPECT_EQ(x.log, std::vector<std::string>{"  R_100: 6 ticks · 6 ticks com gatilho · 0 buraco(s)"});
    // A win pays 0.35 * 0.89 = 0.3115, rounded up to 0.32, so the balance is 3 * 0.32 - 2 * 0.35 =
    // 0.26. The raw sum stays in "lucro", while entries show it in cents. The ladder has one step
    // more than the worst run of real losses, here two steps of 0.35, and maior_banca is their
    // sum.
    EXPECT_EQ(sem_tempo(x.doc), json(R"({
      "bot": "teste", "caixa": "cx", "mercados": ["R_100"], "barreira": 0,
      "gestao": {"modo": "FIXO", "stake": 0.35, "fator": 1.0, "lucro": 0.0},
      "limites": {}, "taxas": {},
      "regras": [{"nome": "PADRÃO A", "gatilho": "UNIVERSAL", "contrato": "EVEN", "duracao": "1t", "hunter": false}],
      "regras_ignoradas": [], "periodo": [1000, 1010],
      "virtual": {"total": 0, "w": 0, "l": 0, "maiorSeq": 0},
      "master": {"total": 5, "w": 3, "l": 2, "sem_resultado": 0, "maior_stake": 0.35, "pior_saldo": -0.35},
      "estado": {"stake": 0.35, "divida": 0.0, "seqLoss": 0, "slaveLoss": 0, "fase": "MASTER",
                 "lucro": 0.26000000000000006, "seqTotal": 0, "maiorTotal": 1, "maiorMaster": 1, "ciclos": 3},
      "extra": {"empates": 0, "exemplos_empate": [], "masters": 0, "barreira_zerada": 0, "desalinhamentos": 0,
                "virtuais_descartadas": 0, "aberta_no_fim": {"epoch": 1010, "mercado": "R_100", "fase": "MASTER"},
                "parou": null, "por_mercado": {"R_100": [5, 3]}, "pior_idx": [0, 0], "maior_banca": 0.7,
                "escada": [0.35, 0.35],
                "payouts": {"PADRÃO A": {"contrato": "EVEN", "duracao": "1t", "taxa": 0.89, "real": false}}},
      "entradas": [
        [1000, "R_100", "PADRÃO A", "EVEN", "LOSS MASTER 1", 0.35, "LOSS", -0.35, -0.35, 1002],
        [1002, "R_100", "PADRÃO A", "EVEN", "WIN MASTER 2ª", 0.35, "WIN", 0.32, -0.03, 1004],
        [1004, "R_100", "PADRÃO A", "EVEN", "WIN MASTER 1ª", 0.35, "WIN", 0.32, 0.29, 1006],
        [1006, "R_100", "PADRÃO A", "EVEN", "LOSS MASTER 1", 0.35, "LOSS", -0.35, -0.06, 1008],
        [1008, "R_100", "PADRÃO A", "EVEN", "WIN MASTER 2ª", 0.35, "WIN", 0.32, 0.26, 1010]]})"));
}

// Barrier 2, martingale x2 and a hunter line that re-enters on each result tick.
TEST_F(Simulacao, BarreiraDoisComHunterEMartingale) {
    // Two virtual losses reach the barrier, then the real stakes are 0.35, 0.70 and 1.40. The win
    // pays 1.40 * 0.89 = 1.246, rounded up to 1.25, leaving 0.20, and the phase goes back to
    // SLAVE. The virtual win at tick 5 does not count toward the barrier, and the one at tick 7
    // clears the single loss before it.
    escrever({serie("R_100", {0, 1, 1, 1, 1, 0, 0, 1, 0})});
    const Json bot = bot_de({linha("EVEN", 1, true)});
    const Json cfg = caixa({"R_100"}, {{"barreira", 2}, {"gestao", {{"modo", "MARTINGALE"}, {"stake", 0.35}, {"fator", 2}}}});
    const Execucao x = rodar(bot, cfg);
    // maiorTotal is 4 because virtual and real losses in a row add up, while maiorMaster counts
    // only the 2 real ones. por_mercado holds settled entries and wins, virtual ones included: 8
    // and 3. pior_idx gives the first and last positions in "entradas" of the worst real run.
    EXPECT_EQ(sem_tempo(x.doc), json(R"({
      "bot": "teste", "caixa": "cx", "mercados": ["R_100"], "barreira": 2,
      "gestao": {"modo": "MARTINGALE", "stake": 0.35, "fator": 2.0, "lucro": 0.0},
      "limites": {}, "taxas": {},
      "regras": [{"nome": "PADRÃO A", "gatilho": "UNIVERSAL", "contrato": "EVEN", "duracao": "1t", "hunter": true}],
      "regras_ignoradas": [], "periodo": [1000, 1016],
      "virtual": {"total": 5, "w": 2, "l": 3, "maiorSeq": 2},
      "master": {"total": 3, "w": 1, "l": 2, "sem_resultado": 0, "maior_stake": 1.4, "pior_saldo": -1.0499999999999998},
      "estado": {"stake": 0.35, "divida": 0.0, "seqLoss": 0, "slaveLoss": 0, "fase": "SLAVE",
                 "lucro": 0.20000000000000018, "seqTotal": 0, "maiorTotal": 4, "maiorMaster": 2, "ciclos": 1},
      "extra": {"empates": 0, "exemplos_empate": [], "masters": 1, "barreira_zerada": 0, "desalinhamentos": 0,
                "virtuais_descartadas": 0, "aberta_no_fim": {"epoch": 1016, "mercado": "R_100", "fase": "loss virtual"},
                "parou": null, "por_mercado": {"R_100": [8, 3]}, "pior_idx": [2, 3], "maior_banca": 2.45,
                "escada": [0.35, 0.7, 1.4],
                "payouts": {"PADRÃO A": {"contrato": "EVEN", "duracao": "1t", "taxa": 0.89, "real": false}}},
      "entradas": [
        [1000, "R_100", "PADRÃO A", "EVEN", "loss virtual 1/2", 0.0, "LOSS", 0.0, 0.0, 1002],
        [1002, "R_100", "PADRÃO A", "EVEN", "loss virtual 2/2 · HUNTER", 0.0, "LOSS", 0.0, 0.0, 1004],
        [1004, "R_100", "PADRÃO A", "EVEN", "LOSS MASTER 1 · HUNTER", 0.35, "LOSS", -0.35, -0.35, 1006],
        [1006, "R_100", "PADRÃO A", "EVEN", "LOSS MASTER 2 · HUNTER", 0.7, "LOSS", -0.7, -1.05, 1008],
        [1008, "R_100", "PADRÃO A", "EVEN", "WIN MASTER 3ª · HUNTER", 1.4, "WIN", 1.25, 0.2, 1010],
        [1010, "R_100", "PADRÃO A", "EVEN", "win virtual", 0.0, "WIN", 0.0, 0.2, 1012],
        [1012, "R_100", "PADRÃO A", "EVEN", "loss virtual 1/2", 0.0, "LOSS", 0.0, 0.2, 1014],
        [1014, "R_100", "PADRÃO A", "EVEN", "win virtual · HUNTER", 0.0, "WIN", 0.0, 0.2, 1016]]})"));

    // Without entries: the same counters, "entradas" null and the worst run at [0, 0].
    Execucao y = rodar(bot, cfg, true, false);
    EXPECT_TRUE(y.doc.at("entradas").is_null());
    EXPECT_EQ(y.doc["extra"]["pior_idx"], Json::array({0, 0}));
    Json a = x.doc, b = y.doc;
    // Recording must not influence the replay, so the two documents have to match once the entry
    // list, the elapsed time and the indexes into that list are taken out.
    for (Json* d : {&a, &b}) {
        d->erase("entradas");
        d->erase("segundos");
        (*d)["extra"].erase("pior_idx");
    }
    EXPECT_EQ(escrever_json(a), escrever_json(b));
}

TEST_F(Simulacao, LacunaDescartaVirtualEZeraPerdasPendentes) {
    // Readings: ticks 0-2 (1000..1004) and 3-6 (1010..1016).
    SerieTeste m = serie("R_100", {0, 0, 1, 5, 1, 1, 0});
    // Ticks from 3 on move 4 seconds later, which makes the step from tick 2 to tick 3 six
    // seconds, from 1004 to 1010, and splits the series.
    for (size_t t = 3; t < m.epochs.size(); ++t) m.epochs[t] += 4;
    escrever({m});
    const Execucao x = rodar(bot_de({linha("EVEN", 1)}), caixa({"R_100"}, {{"barreira", 2}}));
    EXPECT_EQ(x.log, std::vector<std::string>{"  R_100: 7 ticks · 7 ticks com gatilho · 1 buraco(s)"});
    // The virtual entry at 1004 has no next tick within its reading, so it is dropped without a
    // line. The loss pending from 1002 is cleared with it, which is why 1010 starts again at 1/2
    // and not at 2/2.
    EXPECT_EQ(entradas(x.doc),
              "[1000, \"R_100\", \"PADRÃO A\", \"EVEN\", \"win virtual\", 0.0, \"WIN\", 0.0, 0.0, 1002]\n"
              "[1002, \"R_100\", \"PADRÃO A\", \"EVEN\", \"loss virtual 1/2\", 0.0, \"LOSS\", 0.0, 0.0, 1004]\n"
              "[1010, \"R_100\", \"PADRÃO A\", \"EVEN\", \"loss virtual 1/2\", 0.0, \"LOSS\", 0.0, 0.0, 1012]\n"
              "[1012, \"R_100\", \"PADRÃO A\", \"EVEN\", \"loss virtual 2/2\", 0.0, \"LOSS\", 0.0, 0.0, 1014]\n"
              "[1014, \"R_100\", \"PADRÃO A\", \"EVEN\", \"WIN MASTER 1ª\", 0.35, \"WIN\", 0.32, 0.32, 1016]\n");
    const Json& ex = x.doc["extra"];
    EXPECT_EQ(ex["virtuais_descartadas"], 1);
    EXPECT_EQ(ex["desalinhamentos"], 1);
    EXPECT_EQ(ex["barreira_zerada"], 1);
    EXPECT_EQ(ex["masters"], 1);
    EXPECT_EQ(ex["aberta_no_fim"], Json({{"epoch", 1016}, {"mercado", "R_100"}, {"fase", "loss virtual"}}));
    EXPECT_EQ(ex["por_mercado"], Json({{"R_100", {5, 2}}}));
    // The dropped entry is not part of the total: one win and three losses make 4.
    EXPECT_EQ(x.doc["virtual"], Json({{"total", 4}, {"w", 1}, {"l", 3}, {"maiorSeq", 2}}));
    // Unlike the barrier count, the overall losing run goes on across the gap: the losses at 1002,
    // 1010 and 1012 make 3, although the longest virtual run is 2.
    EXPECT_EQ(x.doc["estado"]["maiorTotal"], 3);
}

TEST_F(Simulacao, EntradaRealNaLacunaPerdeEHunterEsperaOSegundoTick) {
    // Readings: ticks 0-1 (1000, 1002) and 2-4 (1010..1014).
    SerieTeste m = serie("R_100", {0, 0, 0, 0, 0});
    // Moves ticks 2 to 4 six seconds later, so tick 1 at 1002 is followed by 1010.
    for (size_t t = 2; t < m.epochs.size(); ++t) m.epochs[t] += 6;
    escrever({m});
    const Execucao x = rodar(bot_de({linha("EVEN", 1, true)}), caixa({"R_100"}));
    // A real entry is not dropped as a virtual one is: the stake is lost and the result is dated
    // on the first tick after the gap, 1010. The balance goes 0.32, then -0.03, then 0.29. The
    // hunter comes back at 1012, skipping 1010 itself.
    EXPECT_EQ(entradas(x.doc),
              "[1000, \"R_100\", \"PADRÃO A\", \"EVEN\", \"WIN MASTER 1ª\", 0.35, \"WIN\", 0.32, 0.32, 1002]\n"
              "[1002, \"R_100\", \"PADRÃO A\", \"EVEN\", \"LOSS MASTER 1 (sem tick)\", 0.35, "
              "\"LOSS (sem tick na base)\", -0.35, -0.03, 1010]\n"
              "[1012, \"R_100\", \"PADRÃO A\", \"EVEN\", \"WIN MASTER 2ª · HUNTER\", 0.35, \"WIN\", 0.32, 0.29, 1014]\n");
    // A loss by missing tick is counted in both fields, so sem_resultado is a part of "l" and must
    // not be added to it.
    EXPECT_EQ(x.doc["master"]["sem_resultado"], 1);
    EXPECT_EQ(x.doc["master"]["l"], 1);
    EXPECT_EQ(x.doc["extra"]["aberta_no_fim"], Json({{"epoch", 1014}, {"mercado", "R_100"}, {"fase", "MASTER"}}));

    // Without the hunter the next trigger waits one second past the first tick after the gap.
    const Execucao y = rodar(bot_de({linha("EVEN", 1)}), caixa({"R_100"}));
    EXPECT_EQ(y.doc["entradas"][2][0], 1012);
    EXPECT_EQ(y.doc["entradas"][2][4], "WIN MASTER 2ª");
}

TEST_F(Simulacao, EmpateEntreMercadosEntraOPrimeiroDaCaixa) {
    std::vector<int> d(22, 0);
    escrever({serie("R_100", d), serie("R_50", d)});
    // The configuration lists R_50 first, the reverse of the order in which the series were
    // written, so the winner of a tie shows that the configuration's order is the one in use.
    const Execucao x = rodar(bot_de({linha("EVEN", 1)}), caixa({"R_50", "R_100"}));
    const Json& ex = x.doc["extra"];
    // 22 ticks per market give 21 settled entries and the one left open.
    EXPECT_EQ(ex["empates"], 22);  // the last tie is the entry left open at the end
    // The list of examples stops at 20 while the counter goes on; the last one kept is tick 19, at
    // 1000 + 2 * 19 = 1038.
    ASSERT_EQ(ex["exemplos_empate"].size(), 20u);
    EXPECT_EQ(ex["exemplos_empate"][0], Json({{"epoch", 1000}, {"mercados", {"R_50", "R_100"}}, {"entrou", "R_50"}}));
    EXPECT_EQ(ex["exemplos_empate"][19]["epoch"], 1038);
    EXPECT_EQ(ex["por_mercado"], Json({{"R_50", {21, 21}}, {"R_100", {0, 0}}}));
    for (const Json& e : x.doc["entradas"]) EXPECT_EQ(e[1], "R_50");
    EXPECT_EQ(x.log.size(), 2u);

    // One market never ties, even listed once with another that has no ticks in the period.
    escrever({serie("R_100", {0, 0, 0}), serie("R_50", {0, 0, 0}, 5000)});
    const Execucao y = rodar(bot_de({linha("EVEN", 1)}), caixa({"R_100", "R_50"}), true, true, nullptr, 0, 4000);
    EXPECT_EQ(y.doc["extra"]["empates"], 0);
    // A market with no ticks in the period is logged and keeps a zero row in por_mercado; it does
    // not stop the run while another market has ticks.
    EXPECT_EQ(y.log, (std::vector<std::string>{"  R_100: 3 ticks · 3 ticks com gatilho · 0 buraco(s)",
                                               "  R_50: sem ticks no período"}));
    EXPECT_EQ(y.doc["extra"]["por_mercado"], Json({{"R_100", {2, 2}}, {"R_50", {0, 0}}}));
    // The reported period runs from the first to the last tick found, not over the requested 0 to
    // 4000.
    EXPECT_EQ(y.doc["periodo"], Json::array({1000, 1004}));
    EXPECT_EQ(y.doc["mercados"], Json::array({"R_100", "R_50"}));
}

TEST_F(Simulacao, HunterFicaNoSeuMercado) {
    // R_50 ticks fall between R_100's; the hunter line re-enters on R_100 even
    // when R_50 has an earlier trigger.
    escrever({serie("R_100", {0, 1, 1, 0}), serie("R_50", {0, 0, 0, 0}, 1001)});
    const Execucao x = rodar(bot_de({linha("EVEN", 1, true)}), caixa({"R_100", "R_50"}));
    // After the loss settled at 1002 the next entry is on R_100 at 1002 itself, and again at 1004.
    // R_50's ticks at 1001, 1003 and 1005 are never entered.
    EXPECT_EQ(entradas(x.doc),
              "[1000, \"R_100\", \"PADRÃO A\", \"EVEN\", \"LOSS MASTER 1\", 0.35, \"LOSS\", -0.35, -0.35, 1002]\n"
              "[1002, \"R_100\", \"PADRÃO A\", \"EVEN\", \"LOSS MASTER 2 · HUNTER\", 0.35, \"LOSS\", -0.35, -0.7, 1004]\n"
              "[1004, \"R_100\", \"PADRÃO A\", \"EVEN\", \"WIN MASTER 3ª · HUNTER\", 0.35, \"WIN\", 0.32, -0.38, 1006]\n");
    EXPECT_EQ(x.doc["extra"]["empates"], 0);
    // A win ends the hunter's hold on the market. R_100 is open here just because its trigger at
    // 1006 comes before R_50's at 1007.
    EXPECT_EQ(x.doc["extra"]["aberta_no_fim"], Json({{"epoch", 1006}, {"mercado", "R_100"}, {"fase", "MASTER"}}));
}

TEST_F(Simulacao, ModoAjustavelAoLucro) {
    escrever({serie("R_100", {0, 1, 1, 0})});
    const Json cfg = caixa({"R_100"}, {{"gestao", {{"modo", "AJUSTÁVEL AO LUCRO"}, {"lucro", 0.5}}}});
    const Execucao x = rodar(bot_de({linha("EVEN", 1)}), cfg, true, true, Json{{"EVEN", 0.95}});
    // The stake is what recovers the debt plus the target at the given rate, rounded up: 0.5 /
    // 0.95 gives 0.53, (0.53 + 0.5) / 0.95 gives 1.09 and (1.62 + 0.5) / 0.95 gives 2.24. The win
    // pays 2.24 * 0.95 = 2.128, rounded up to 2.13, and leaves 0.51, just over the target of 0.5.
    EXPECT_EQ(entradas(x.doc),
              "[1000, \"R_100\", \"PADRÃO A\", \"EVEN\", \"LOSS MASTER 1\", 0.53, \"LOSS\", -0.53, -0.53, 1002]\n"
              "[1002, \"R_100\", \"PADRÃO A\", \"EVEN\", \"LOSS MASTER 2\", 1.09, \"LOSS\", -1.09, -1.62, 1004]\n"
              "[1004, \"R_100\", \"PADRÃO A\", \"EVEN\", \"WIN MASTER 3ª\", 2.24, \"WIN\", 2.13, 0.51, 1006]\n");
    EXPECT_EQ(x.doc["estado"]["lucro"], 0.5099999999999998);
    EXPECT_EQ(x.doc["estado"]["divida"], 0.0);
    EXPECT_EQ(x.doc["extra"]["escada"], Json::array({0.53, 1.09, 2.24}));
    EXPECT_EQ(x.doc["extra"]["maior_banca"], 3.86);
    // "real" is true when the rate came from the table passed in, and false when the default was
    // used.
    EXPECT_EQ(x.doc["extra"]["payouts"]["PADRÃO A"]["real"], true);
    EXPECT_EQ(x.doc["taxas"], Json({{"EVEN", 0.95}}));

    // A rate of zero from the table cannot size an adjustable stake.
    EXPECT_THROW(rodar(bot_de({linha("EVEN", 1)}), cfg, true, false, Json{{"EVEN", "0"}}), Falha);
    // Any other mode text plays fixed stakes.
    const Execucao f = rodar(bot_de({linha("EVEN", 1)}), caixa({"R_100"}, {{"gestao", {{"modo", "AJUSTAVEL"}, {"lucro", 0.5}}}}));
    EXPECT_EQ(f.doc["entradas"][2][5], 0.35);
    // The text is echoed as given even though it selects no special mode. Without the accent it
    // does not match AJUSTÁVEL AO LUCRO.
    EXPECT_EQ(f.doc["gestao"]["modo"], "AJUSTAVEL");
}

TEST_F(Simulacao, Limites) {
    // R_100 wins each settled entry and R_50 loses each one, so a test picks a rising or a falling
    // balance by its market.
    escrever({serie("R_100", {0, 0, 0, 0, 0, 0}), serie("R_50", {0, 1, 1, 1, 1, 1})});
    const Json bot = bot_de({linha("EVEN", 1)});
    // A null gestao takes the defaults, a fixed stake of 0.35. ligado switches the limits as a
    // whole, whatever the configuration holds.
    auto parou = [&](const char* sym, Json gestao, Json limites, bool ligado = true) {
        Json cfg = caixa({sym}, {{"gestao", gestao}, {"limites", limites}});
        return rodar(bot, cfg, ligado).doc;
    };
    Json d = parou("R_100", nullptr, {{"tp", 0.5}, {"sl", 0.1}});
    // The first win leaves 0.32, below 0.5; the second reaches 0.64 and stops the run at that
    // result's epoch, 1004.
    EXPECT_EQ(d["extra"]["parou"], Json({{"epoch", 1004}, {"motivo", "TAKE PROFIT (0.64)"}}));
    EXPECT_EQ(d["entradas"].size(), 2u);
    EXPECT_EQ(d["limites"], Json({{"tp", 0.5}, {"sl", 0.1}}));

    d = parou("R_50", nullptr, {{"sl", 0.6}, {"extra", "x"}});
    // Losses of 0.35 bring the balance to -0.70 on the second entry, past the 0.6 allowed. Keys
    // the limits do not use, such as "extra", are still returned in the document.
    EXPECT_EQ(d["extra"]["parou"], Json({{"epoch", 1004}, {"motivo", "STOP LOSS por valor (-0.70)"}}));
    EXPECT_EQ(d["limites"], Json({{"sl", 0.6}, {"extra", "x"}}));

    // In sequence mode the value limit is not applied: sl 0.1 would have stopped the run at the
    // first loss, 1002, but it goes on to the third, 1006.
    d = parou("R_50", nullptr, {{"stopModo", "SEQUÊNCIA"}, {"seq", 3}, {"sl", 0.1}});
    EXPECT_EQ(d["extra"]["parou"], Json({{"epoch", 1006}, {"motivo", "STOP: 3 LOSS seguidos na MASTER"}}));

    d = parou("R_50", {{"modo", "MARTINGALE"}, {"fator", 2}}, {{"stakeMax", 1}});
    // The ceiling is checked before entering: 0.35 and 0.70 are played, and the 1.40 that would
    // follow is refused, so it is neither an entry nor part of the master total.
    EXPECT_EQ(d["extra"]["parou"], Json({{"epoch", 1004}, {"motivo", "stake 1.40 acima do teto de segurança 1.0"}}));
    EXPECT_EQ(d["entradas"].size(), 2u);
    EXPECT_EQ(d["master"]["total"], 2);

    // With the limits off nothing stops and "limites" is null.
    d = parou("R_50", {{"modo", "MARTINGALE"}, {"fator", 2}}, {{"stakeMax", 1}, {"sl", 0.1}}, false);
    EXPECT_TRUE(d["extra"]["parou"].is_null());
    EXPECT_TRUE(d["limites"].is_null());
    EXPECT_EQ(d["entradas"].size(), 5u);
    // The fifth stake is 0.35 * 2^4 = 5.6. The ladder goes one step beyond the five losses, to
    // 11.2, a stake that was not played.
    EXPECT_EQ(d["entradas"][4][5], 5.6);
    EXPECT_EQ(d["extra"]["escada"], Json::array({0.35, 0.7, 1.4, 2.8, 5.6, 11.2}));
}

TEST_F(Simulacao, EpocaRepetidaNoFimDaLeituraTermina) {
    // Readings: ticks 0-1 (1000, 1002) and 2-3 (1002, 1004): the virtual entry
    // on tick 1 falls into the gap, whose first tick has its trigger's epoch.
    escrever({SerieTeste{"R_100", {1000, 1002, 1002, 1004}, {100000, 100010, 100021, 100031}}});
    const Execucao x = rodar(bot_de({linha("EVEN", 1)}), caixa({"R_100"}, {{"barreira", 1}}));
    // The dropped entry resumes at tick 2, not at the other tick of epoch 1002. Going back by
    // epoch alone could find tick 1 again and drop the same entry without end. Tick 2 is then
    // settled by tick 3, whose digit 1 makes it a loss at 1004.
    EXPECT_EQ(entradas(x.doc),
              "[1000, \"R_100\", \"PADRÃO A\", \"EVEN\", \"win virtual\", 0.0, \"WIN\", 0.0, 0.0, 1002]\n"
              "[1002, \"R_100\", \"PADRÃO A\", \"EVEN\", \"loss virtual 1/1\", 0.0, \"LOSS\", 0.0, 0.0, 1004]\n");
    EXPECT_EQ(x.doc["extra"]["virtuais_descartadas"], 1);
    EXPECT_EQ(x.doc["extra"]["aberta_no_fim"], Json({{"epoch", 1004}, {"mercado", "R_100"}, {"fase", "MASTER"}}));
}

TEST_F(Simulacao, GatilhoNoPrimeiroTickDeLeituraDeEpocaRepetida) {
    // Readings: ticks 0-2 (1000 to 1004) and 3-5 (1004 to 1008). The trigger at
    // the epoch 1004 is tick 3, not tick 2, which holds the same epoch.
    escrever({SerieTeste{"R_100", {1000, 1002, 1004, 1004, 1006, 1008},
                         {100001, 100013, 100025, 100032, 100044, 100057}}});
    // Here the condition depends on the digit, so the two ticks at 1004 can be told apart: tick 2
    // ends in 5 and does not trigger, tick 3 ends in 2 and does.
    const Json par = linha("EVEN", 1, false, {{"conditions", Json::array({{{"kind", "PADRÃO"}, {"pattern", "E"}}})}});
    const Execucao x = rodar(bot_de({par}), caixa({"R_100"}, {{"barreira", 1}}));
    EXPECT_EQ(entradas(x.doc),
              "[1004, \"R_100\", \"PADRÃO A\", \"EVEN\", \"win virtual\", 0.0, \"WIN\", 0.0, 0.0, 1006]\n"
              "[1006, \"R_100\", \"PADRÃO A\", \"EVEN\", \"loss virtual 1/1\", 0.0, \"LOSS\", 0.0, 0.0, 1008]\n");
    // Starting from tick 2 would have put the entry across the gap and dropped it, so zero here
    // confirms that the right tick was taken.
    EXPECT_EQ(x.doc["extra"]["virtuais_descartadas"], 0);
}

TEST_F(Simulacao, MensagensDaPreparacao) {
    escrever({serie("R_100", {0, 0, 0})});
    const Json cx = caixa({"R_100"});
    const Json higher = linha("HIGHER", 5);
    // An active line with an unsupported contract fails the whole run, even beside a valid one.
    // Lines are named by position, so the second is PADRÃO B.
    EXPECT_EQ(erro_de(bot_de({linha("EVEN", 1), higher}), cx),
              "PADRÃO B: HIGHER ainda não pode ser analisado no VALIDADOR (só dígitos, CALL/PUT e ONLY UP/DOWN)");
    // A missing contract_label is not a separate error; it appears in the message as None.
    Json sem_label = linha("EVEN", 1);
    sem_label.erase("contract_label");
    EXPECT_EQ(erro_de(bot_de({sem_label}), cx),
              "PADRÃO A: None ainda não pode ser analisado no VALIDADOR (só dígitos, CALL/PUT e ONLY UP/DOWN)");
    // A line with duration 0 is left out, which leaves the bot with nothing to run. A bot without
    // "rows" ends in the same message.
    EXPECT_EQ(erro_de(bot_de({linha("EVEN", 0)}), cx), "o bot não tem nenhuma linha válida e ativa");
    EXPECT_EQ(erro_de(Json{{"name", "x"}}, cx), "o bot não tem nenhuma linha válida e ativa");
    EXPECT_EQ(erro_de(bot_de({linha("EVEN", 1)}), caixa({"R_100", "R_1000"})),
              "mercado R_1000 não está entre os 10 do app");
    // An empty market list is not rejected as such; it ends as a run that found no ticks.
    EXPECT_EQ(erro_de(bot_de({linha("EVEN", 1)}), caixa({})), "nenhum tick no período escolhido");
    // rfind with position 0 tests for a prefix, so only the start of the message is fixed. Text
    // that reads as not-a-number and a value too large for an integer both fail on the barrier.
    EXPECT_EQ(erro_de(bot_de({linha("EVEN", 1)}), caixa({"R_100"}, {{"barreira", "nan"}})).rfind("barreira", 0), 0u);
    EXPECT_EQ(erro_de(bot_de({linha("EVEN", 1)}), caixa({"R_100"}, {{"barreira", 1e300}})).rfind("barreira", 0), 0u);
    EXPECT_NE(erro_de(bot_de({linha("EVEN", 1)}), cx, Json{{"EVEN", "muito"}}), "(sem erro)");

    std::vector<std::string> log;
    try {
        // Called directly and not through rodar, whose log would be lost with the exception. The
        // market's line must have been emitted before the failure.
        simular(pasta_base_de_teste(), bot_de({linha("EVEN", 1)}), cx, 5000, 6000, nullptr,
                {.log = [&](const std::string& s) { log.push_back(s); }});
        // Reached only if simular returned without throwing.
        ADD_FAILURE();
    } catch (const Falha& e) {
        EXPECT_STREQ(e.what(), "nenhum tick no período escolhido");
    }
    EXPECT_EQ(log, std::vector<std::string>{"  R_100: sem ticks no período"});
}

TEST_F(Simulacao, LinhaDeProgressoComMilhares) {
    SerieTeste m = serie("1HZ100V", std::vector<int>(1234, 0), 1000, 1);
    // The shift is measured from the original epochs, not added up: 5 seconds from tick 400 and 9
    // from tick 900, so the second jump is 4 seconds longer than a normal step. That makes exactly
    // two gaps.
    for (size_t t = 400; t < m.epochs.size(); ++t) m.epochs[t] += t < 900 ? 5 : 9;
    escrever({m});
    const Execucao x = rodar(bot_de({linha("EVEN", 1)}), caixa({"1HZ100V"}), true, false);
    EXPECT_EQ(x.log, std::vector<std::string>{"  1HZ100V: 1.234 ticks · 1.234 ticks com gatilho · 2 buraco(s)"});
    EXPECT_EQ(x.doc["extra"]["desalinhamentos"], 2);
    // With barrier 0 and a trigger on each tick, a real entry is open at both gaps, and each of
    // them loses it.
    EXPECT_EQ(x.doc["master"]["sem_resultado"], 2);
}

TEST_F(Simulacao, LinhasIgnoradasEAtivas) {
    escrever({serie("R_100", {0, 0, 0})});
    Json inativa = linha("HIGHER", 5);
    // An inactive line is passed over before its contract is examined, so this HIGHER neither
    // fails the run nor appears among the ignored lines.
    inativa["active"] = false;
    Json sem_gatilho = linha("EVEN", 1);
    sem_gatilho.erase("conditions");
    // Only false turns a line off: with "active" at 0 or null it still runs. CALL with 11 ticks is
    // over its limit of 10 and is reported as ignored.
    std::vector<Json> rows = {inativa, sem_gatilho, linha("ODD", 1, false, {{"active", 0}}),
                              linha("EVEN", 1, false, {{"active", nullptr}}), linha("CALL", 11)};
    const Execucao x = rodar(bot_de(rows), caixa({"R_100"}));
    EXPECT_EQ(x.doc["regras_ignoradas"],
              Json::array({"PADRÃO B: Linha sem gatilho (linha ignorada, como no app)",
                           "PADRÃO E: Na Deriv, CALL aceita de 1 a 10 ticks (linha ignorada, como no app)"}));
    ASSERT_EQ(x.doc["regras"].size(), 2u);
    // Skipped lines keep their letter, so the first line that runs, third in the bot, is still
    // PADRÃO C.
    EXPECT_EQ(x.doc["regras"][0]["nome"], "PADRÃO C");
    // Both lines trigger everywhere: the first line of the bot owns the ticks.
    for (const Json& e : x.doc["entradas"]) EXPECT_EQ(e[2], "PADRÃO C");
    // The rate is listed for each line that runs, including PADRÃO D, which never gets an entry.
    EXPECT_EQ(x.doc["extra"]["payouts"].size(), 2u);
}

TEST_F(Simulacao, TaxasENumerosDaCaixa) {
    escrever({serie("R_100", {0, 0, 0})});
    const Json bot = bot_de({linha("OVER", 1, false, {{"digit", "4"}})});
    auto taxa = [&](Json taxas) {
        const Json p = rodar(bot, caixa({"R_100"}), true, false, taxas).doc["extra"]["payouts"]["PADRÃO A"];
        return Json::array({p["taxa"], p["real"]});
    };
    // The key with the digit is looked up before the one with the contract alone.
    EXPECT_EQ(taxa({{"OVER 4", 0.5}, {"OVER", 0.6}}), Json::array({0.5, true}));
    EXPECT_EQ(taxa({{"OVER", 0.6}}), Json::array({0.6, true}));
    // Once "OVER 4" is present it settles the lookup: a 0 or null there leads to the default 0.89,
    // not to the 0.6 of "OVER". As text, "0" is accepted and gives a real rate of zero.
    EXPECT_EQ(taxa({{"OVER 4", 0}, {"OVER", 0.6}}), Json::array({0.89, false}));
    EXPECT_EQ(taxa({{"OVER 4", nullptr}, {"OVER", 0.6}}), Json::array({0.89, false}));
    EXPECT_EQ(taxa({{"OVER 4", "0.95"}}), Json::array({0.95, true}));
    EXPECT_EQ(taxa({{"OVER 4", "0"}}), Json::array({0.0, true}));
    EXPECT_EQ(taxa({{"*", 0.7}}), Json::array({0.89, false}));

    auto doc = [&](Json resto) { return rodar(bot, caixa({"R_100"}, resto), true, false).doc; };
    // The fraction is cut, so 2.9 becomes 2. OVER 4 loses on the zeros that follow, and the two
    // entries these three ticks can settle are both virtual.
    Json d = doc({{"barreira", 2.9}});
    EXPECT_EQ(d["barreira"], 2);
    EXPECT_EQ(d["virtual"]["total"], 2);  // two virtual losses reach the barrier
    EXPECT_EQ(d["extra"]["masters"], 1);
    // A negative barrier is kept in the document and acts as no barrier: both entries are real.
    // Null limits give an empty object here because the limits are on; null in the output is for
    // when they are off.
    d = doc({{"barreira", -1}, {"gestao", nullptr}, {"limites", nullptr}});
    EXPECT_EQ(d["barreira"], -1);
    EXPECT_EQ(d["virtual"]["total"], 0);
    EXPECT_EQ(d["master"]["total"], 2);
    EXPECT_EQ(escrever_json(d["gestao"]), R"({"modo": "FIXO", "stake": 0.35, "fator": 1.0, "lucro": 0.0})");
    EXPECT_EQ(d["limites"], Json::object());
    // Text that is not a number falls back to barrier 0, whereas "nan" is an error. A stake given
    // as text is converted, and a null mode is returned as null.
    d = doc({{"barreira", "abc"}, {"gestao", {{"modo", nullptr}, {"stake", "1.5"}}}});
    EXPECT_EQ(d["barreira"], 0);
    EXPECT_TRUE(d["gestao"]["modo"].is_null());
    EXPECT_EQ(d["gestao"]["stake"], 1.5);
    EXPECT_EQ(d["entradas"], nullptr);

    Json sem_nomes = caixa({"R_100"});
    sem_nomes.erase("nome");
    // Missing names come out as null and do not fail the run. Three ticks cannot settle a 5-tick
    // CALL, so only the header fields are checked.
    d = rodar(Json{{"rows", Json::array({linha("CALL", 5)})}}, sem_nomes, true, false).doc;
    EXPECT_TRUE(d["bot"].is_null());
    EXPECT_TRUE(d["caixa"].is_null());
    EXPECT_EQ(d["regras"][0]["duracao"], "5t");
}

TEST_F(Simulacao, LinhaAlemDaTabelaDeGatilhos) {
    escrever({serie("R_100", {0, 0, 0})});
    Json inativa = linha("EVEN", 1, false, {{"active", false}});
    // Inactive lines still take up positions, so the active line added after them has index 32768,
    // one more than the table can hold.
    std::vector<Json> rows(32768, inativa);
    rows.push_back(linha("EVEN", 1));
    const std::string msg = erro_de(bot_de(rows), caixa({"R_100"}));
    EXPECT_NE(msg.find("32768"), std::string::npos) << msg;
    // The last index that fits still runs.
    rows.pop_back();
    // With one line removed the active one is at index 32767. Its three ticks settle two real
    // entries.
    rows.back() = linha("EVEN", 1);
    EXPECT_EQ(rodar(bot_de(rows), caixa({"R_100"}), true, false).doc["master"]["total"], 2);
}

// Above 255 lines the trigger table keeps a high byte: a tick owned by the line
// at position 299 (code 300) must not read as position 43 (code 44).
TEST_F(Simulacao, MaisDe255LinhasGuardamOByteAlto) {
    escrever({serie("R_100", std::vector<int>(90, 2))});  // seconds 40, 42, ..., 58, 0, ... (e0 = 1000)
    auto timer = [](const char* t) {
        return linha("EVEN", 1, false, {{"conditions", {{{"kind", "TIMER"}, {"timer", t}}}}});
    };
    // The epochs start at 1000 and step by 2, so their seconds are even and 59 is never met.
    std::vector<Json> rows(300, timer("XX:XX:59"));  // odd seconds: never
    rows[42] = timer("XX:XX:20");
    rows[298] = timer("XX:XX:20");  // code 299: shares the low byte of row 42 (code 43)
    rows[299] = timer("XX:XX:40");
    const Execucao x = rodar(bot_de(rows), caixa({"R_100"}));
    std::vector<std::string> vistos;
    for (const Json& e : x.doc["entradas"])
        vistos.push_back(std::to_string(e[0].get<int64_t>() % 60) + " " + e[2].get<std::string>());
    // Names continue past Z by character code, starting at A (65): position 42 is 65 + 42 = 107,
    // the letter k, and position 299 is 364, the letter Ŭ. The epochs 1000, 1040, 1060, 1100, 1120
    // and 1160 give the six matches.
    EXPECT_EQ(vistos, (std::vector<std::string>{"40 PADRÃO Ŭ", "20 PADRÃO k", "40 PADRÃO Ŭ", "20 PADRÃO k", "40 PADRÃO Ŭ",
                                                "20 PADRÃO k"}));
    EXPECT_EQ(x.doc["regras"].size(), 300u);
}

// A payout of 0 from the table (the text "0" is a true value) cannot size an
// adjustable stake: the replay fails at the first real entry, and a run that
// met none fails in the bank ladder. Other modes play it.
TEST_F(Simulacao, PayoutZeroNoModoAjustavel) {
    escrever({serie("R_100", {0, 1, 1, 0, 1})});
    const Json zero = Json{{"EVEN", "0"}};
    const struct {
        const char* modo;
        int barreira;
        const char* erro;
    } casos[] = {
        {"AJUSTÁVEL AO LUCRO", 0, "divisão por zero: payout 0 de PADRÃO A no modo AJUSTÁVEL AO LUCRO"},
        {"AJUSTÁVEL AO LUCRO", 9, "divisão por zero: menor payout 0 na escada do modo AJUSTÁVEL AO LUCRO"},
        {"FIXO", 0, nullptr},
    };
    for (const auto& c : casos) {
        const Json cfg = caixa({"R_100"}, {{"barreira", c.barreira}, {"gestao", {{"modo", c.modo}, {"lucro", 0.5}}}});
        try {
            const Execucao x = rodar(bot_de({linha("EVEN", 1)}), cfg, true, true, zero);
            // Getting here is right only for the case that expects no error.
            EXPECT_EQ(c.erro, nullptr) << c.modo << " " << c.barreira;
            // The win at a rate of 0 pays nothing: it is still labelled WIN, and the balance stays
            // at the -0.70 of the two losses.
            EXPECT_EQ(escrever_json(x.doc["entradas"][2]),
                      json(R"([1004, "R_100", "PADRÃO A", "EVEN", "WIN MASTER 3ª", 0.35, "WIN", 0.0, -0.7, 1006])"));
            EXPECT_EQ(x.doc["extra"]["payouts"]["PADRÃO A"]["taxa"], 0.0);
        } catch (const Falha& e) {
            // Stops first when the FIXO case throws, since its expected text is a null pointer and
            // there is no message to compare.
            ASSERT_NE(c.erro, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.erro);
            EXPECT_EQ(e.tipo_erro(), TipoErro::divisao_zero);
        }
    }
}

}  // namespace
}  // namespace davu
