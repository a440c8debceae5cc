// Occurrences of a run's entries and the analysis made from a result document.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "comum/programa.h"
#include "comum/datas.h"
#include "comum/json.h"
#include "server/analise.h"
#include "server/contexto.h"
#include "server/estado.h"
#include "test_validador_rotas_apoio.h"
#include "validador/backtest/relatorio.h"
#include "validador/backtest/simulacao.h"

namespace davu::teste {
namespace {

namespace fs = std::filesystem;

const fs::path PASTA_BASE = fs::temp_directory_path() / ("davu_analise_" + std::to_string(::getpid()));

// Builds one entry row in the simulation's layout. The grouping tests vary the epoch (index 0),
// the symbol (1), the phase (4), the stake (5) and the result (6). Rows made with equal arguments
// compare equal, so a test that must tell entries apart has to give them different epochs.
Json E(const std::string& fase, const std::string& res, double stake = 0.35, int64_t ep = 100,
       const std::string& sym = "R_10") {
    return Json::array({ep, sym, "PADRÃO A", "EVEN", fase, stake, res, 0.0, 0.0, ep + 2});
}

// Each occurrence as "a-f loss win maxStake ini sym", a and f the indices of
// its first and last entry in the input.
std::vector<std::string> resumo(const Json& ent, const Json& ocs) {
    std::vector<std::string> r;
    for (const Json& oc : ocs) {
        const Json& e = oc.at("ent");
        // Finds the first input row equal to the occurrence's first entry. With duplicate rows the
        // earliest index wins, which is why the second case of Agrupamento gives its second run of
        // virtual losses epoch 10: otherwise it would be reported from 0 instead of 2.
        size_t a = 0;
        while (a < ent.size() && ent[a] != e.front()) ++a;
        // The last index is computed from the number of entries, not looked up, so the summary
        // takes an occurrence to be one contiguous slice of the input.
        r.push_back(std::to_string(a) + "-" + std::to_string(a + e.size() - 1) + " " +
                    escrever_json(oc["loss"]) + " " + escrever_json(oc["win"]) + " " +
                    escrever_json(oc["maxStake"]) + " " + escrever_json(oc["ini"]) + " " +
                    oc["sym"].get<std::string>());
    }
    return r;
}

TEST(Ocorrencias, Agrupamento) {
    struct Caso {
        const char* nome;
        Json ent;
        std::vector<std::string> esperado;
    };
    // The rule these cases pin: an occurrence is a sequence of MASTER entries plus the unbroken
    // run of virtual losses just before it. It closes at a WIN MASTER, at another phase or at the
    // end of the input. In the first case the slice is 0-3, but ini 5 and symbol 1HZ10V come from
    // the first MASTER row at index 2, loss counts the one LOSS MASTER, and maxStake 0.7 is the
    // largest stake among the MASTER rows.
    const std::vector<Caso> casos = {
        {"virtuais, master e win",
         {E("loss virtual 1/2", "LOSS", 0.35, 1), E("loss virtual 2/2", "LOSS", 0.35, 3),
          E("LOSS MASTER 1", "LOSS", 0.35, 5, "1HZ10V"), E("WIN MASTER 2ª", "WIN", 0.7, 7)},
         {"0-3 1 true 0.7 5 1HZ10V"}},
        {"só a corrida de virtuais junto do master",
         {E("loss virtual 1/3", "LOSS"), E("win virtual", "WIN"), E("loss virtual 1/3", "LOSS", 0.35, 10),
          E("loss virtual 2/3", "LOSS"), E("loss virtual 3/3", "LOSS"), E("WIN MASTER 1ª", "WIN", 0.35, 20)},
         {"2-5 0 true 0.35 20 R_10"}},
        {"dois reinícios de barreira sem nada entre eles",
         {E("loss virtual 1/3", "LOSS"), E("loss virtual 2/3", "LOSS"), E("loss virtual 1/3", "LOSS"),
          E("loss virtual 2/3", "LOSS"), E("loss virtual 3/3", "LOSS"), E("LOSS MASTER 1", "LOSS"),
          E("WIN MASTER 2ª", "WIN")},
         {"0-6 1 true 0.35 100 R_10"}},
        {"master até o fim sem win",
         {E("win virtual", "WIN"), E("loss virtual 1/1", "LOSS"), E("LOSS MASTER 1", "LOSS", 0.35, 7),
          E("LOSS MASTER 2", "LOSS", 0.9)},
         {"1-3 2 false 0.9 7 R_10"}},
        {"sem tick e hunter contam como LOSS MASTER",
         {E("loss virtual 1/1", "LOSS"), E("LOSS MASTER 1 (sem tick)", "LOSS (sem tick na base)", 0.35, 9),
          E("LOSS MASTER 2 · HUNTER", "LOSS", 0.8), E("WIN MASTER 3ª · HUNTER", "WIN", 0.8)},
         {"0-3 2 true 0.8 9 R_10"}},
        {"barreira zero: cada ciclo é uma ocorrência",
         {E("WIN MASTER 1ª", "WIN", 0.35, 1), E("LOSS MASTER 1", "LOSS", 0.35, 3), E("WIN MASTER 2ª", "WIN", 0.7, 5),
          E("WIN MASTER 1ª", "WIN", 0.35, 7)},
         {"0-0 0 true 0.35 1 R_10", "1-2 1 true 0.7 3 R_10", "3-3 0 true 0.35 7 R_10"}},
        {"master interrompido por outra fase",
         {E("LOSS MASTER 1", "LOSS", 0.35, 1), E("win virtual", "WIN"), E("loss virtual 1/1", "LOSS"),
          E("WIN MASTER 1ª", "WIN", 0.35, 9)},
         {"0-0 1 false 0.35 1 R_10", "2-3 0 true 0.35 9 R_10"}},
        {"o stake das virtuais não conta",
         {E("loss virtual 1/1", "LOSS", 9.0), E("LOSS MASTER 1", "LOSS", 0.5, 2), E("WIN MASTER 2ª", "WIN", 0.5)},
         {"0-2 1 true 0.5 2 R_10"}},
        {"nenhuma entrada", Json::array(), {}},
        {"só virtuais", {E("loss virtual 1/2", "LOSS"), E("win virtual", "WIN")}, {}},
    };
    for (const Caso& c : casos) {
        // Taken before the call, so the last check of the loop can show that grouping leaves its
        // input unchanged.
        const Json copia = c.ent;
        const Json ocs = _ocorrencias(c.ent);
        EXPECT_EQ(resumo(c.ent, ocs), c.esperado) << c.nome;
        EXPECT_EQ(c.ent, copia) << c.nome;
    }
    // Keys in their order; entries kept whole.
    const Json ent = {E("loss virtual 1/1", "LOSS", 0.35, 1), E("WIN MASTER 1ª", "WIN", 0.35, 3)};
    // Comparing the written text, not the values, also fixes the key order and the number forms:
    // ini stays the integer 3, the epoch of the win and not of the virtual loss.
    EXPECT_EQ(escrever_json(_ocorrencias(ent)),
              "[{\"ini\": 3, \"sym\": \"R_10\", \"loss\": 0, \"win\": true, \"maxStake\": 0.35, \"ent\": [" +
                  escrever_json(ent[0]) + ", " + escrever_json(ent[1]) + "]}]");
}

// Null is an error, unlike the empty array above, which gives no occurrences. The second row stops
// after the symbol, so it has no phase to group by.
TEST(Ocorrencias, EntradasNaoRegistradasFalham) {
    EXPECT_THROW(_ocorrencias(nullptr), std::exception);
    EXPECT_THROW(_ocorrencias(Json::array({Json::array({1, "R_10"})})), std::exception);
}

class Preparar : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        escrever_mercado(PASTA_BASE, "R_10", "LLLWW");
        modelo_ = new Json(simular(PASTA_BASE, bot_par(), caixa({"R_10"}), std::nullopt, std::nullopt, nullptr,
                                   {.limites = false, .registrar = true, .log = [](const std::string&) {}}));
    }
    static void TearDownTestSuite() {
        ctx_.reset();
        delete modelo_;
        std::error_code ec;
        fs::remove_all(PASTA_BASE, ec);
    }
    void SetUp() override { modo(false); }
    void TearDown() override { modo(false); }

    // A context of the test's own, in PC or site mode.
    static void modo(bool site) {
        Configuracao c;
        c.site = site;
        c.pasta = texto_caminho(PASTA_BASE);
        ctx_ = std::make_unique<Contexto>(c);
    }

    // The simulation's document with other entries and period.
    static Json resultado(Json ent, int64_t p0 = 1000, int64_t p1 = 1000 + 86400) {
        Json r = *modelo_;
        r["entradas"] = std::move(ent);
        r["periodo"] = Json::array({p0, p1});
        return r;
    }
    static Json* modelo_;
    static std::unique_ptr<Contexto> ctx_;
};
Json* Preparar::modelo_ = nullptr;
std::unique_ptr<Contexto> Preparar::ctx_;

TEST_F(Preparar, AnaliseDaSimulacao) {
    Json r = *modelo_;
    const Json ent = r["entradas"];
    const int64_t antes = agora_ms();
    _preparar(*ctx_, r);
    const int64_t depois = agora_ms();

    std::vector<std::string> chaves;
    for (const auto& [k, v] : r.items()) chaves.push_back(k);
    EXPECT_EQ(chaves, (std::vector<std::string>{"bot", "caixa", "mercados", "barreira", "gestao", "limites", "taxas",
                                                "regras", "regras_ignoradas", "periodo", "virtual", "master",
                                                "estado", "extra", "segundos", "rid", "n_entradas", "n_ocorr", "dist",
                                                "dias", "ocorr_dia", "pior", "entradas", "texto"}));
    // Barrier 0 over L L L W W: one cycle of three losses won at the 4th, one won at once.
    EXPECT_EQ(r["n_entradas"], 5);
    EXPECT_EQ(r["n_ocorr"], 2);
    EXPECT_EQ(escrever_json(r["dist"]), "[[0, 1], [3, 1]]");
    EXPECT_EQ(r["entradas"], ent);
    EXPECT_EQ(r["pior"], (Json{ent[0], ent[1], ent[2], ent[3]}));
    EXPECT_EQ(r["texto"], relatorio(r));

    // The id: the millisecond clock, then the store's size before the insertion (0).
    const std::string rid = r["rid"];
    ASSERT_GE(rid.size(), 2u);
    EXPECT_EQ(rid.back(), '0');
    const int64_t ms = std::stoll(rid.substr(0, rid.size() - 1));
    EXPECT_GE(ms, antes);
    EXPECT_LE(ms, depois);
    ASSERT_TRUE(ctx_->OCORR.buscar(rid));
    EXPECT_EQ(*ctx_->OCORR.buscar(rid), _ocorrencias(ent));
}

TEST_F(Preparar, CamposDeContagemDiasEPior) {
    // Occurrences with loss 3, 1, 3 over exactly one day (5 occurrences).
    Json ent = Json::array();
    auto ciclo = [&](int perdas, int64_t ep) {
        for (int k = 1; k <= perdas; ++k) ent.push_back(E("LOSS MASTER " + std::to_string(k), "LOSS", 0.35, ep + k));
        ent.push_back(E("WIN MASTER " + std::to_string(perdas + 1) + "ª", "WIN", 0.35, ep + 9));
    };
    ciclo(3, 100);
    ciclo(1, 200);
    ciclo(3, 300);
    ciclo(0, 400);
    ciclo(0, 500);
    Json r = resultado(ent);
    _preparar(*ctx_, r);
    EXPECT_EQ(escrever_json(r["dist"]), "[[0, 2], [1, 1], [3, 2]]");
    EXPECT_EQ(r["pior"], (Json{ent[0], ent[1], ent[2], ent[3]}));
    EXPECT_EQ(escrever_json(r["dias"]), "1.0");
    EXPECT_EQ(escrever_json(r["ocorr_dia"]), "5.0");

    struct Caso {
        int64_t segundos;
        int n_ocorr;
        const char* dias;
        const char* ocorr_dia;
    };
    // dias = 0.125 and 2.675 round from the double's exact value, half to even.
    for (const Caso& c : std::vector<Caso>{{10800, 1, "0.12", "8.0"},
                                           {231120, 1, "2.67", "0.37"},
                                           {0, 1, "0.0", "1000000000.0"},
                                           {0, 0, "0.0", "0.0"},
                                           {86400 * 3, 2, "3.0", "0.67"}}) {
        Json ents = Json::array();
        for (int k = 0; k < c.n_ocorr; ++k) ents.push_back(E("WIN MASTER 1ª", "WIN"));
        Json x = resultado(ents, 5000, 5000 + c.segundos);
        _preparar(*ctx_, x);
        EXPECT_EQ(escrever_json(x["dias"]), c.dias) << c.segundos;
        EXPECT_EQ(escrever_json(x["ocorr_dia"]), c.ocorr_dia) << c.segundos;
    }
}

TEST_F(Preparar, SemEntradas) {
    Json r = resultado(Json::array());
    _preparar(*ctx_, r);
    EXPECT_EQ(escrever_json(Json{r["n_entradas"], r["n_ocorr"], r["dist"], r["pior"], r["entradas"], r["ocorr_dia"]}),
              "[0, 0, [], [], [], 0.0]");
    EXPECT_EQ(*ctx_->OCORR.buscar(r["rid"]), Json::array());
}

TEST_F(Preparar, UltimasTrezentasEntradas) {
    Json ent = Json::array();
    for (int k = 1; k <= 350; ++k) ent.push_back(E("win virtual", "WIN", 0.35, k));
    Json r = resultado(ent);
    _preparar(*ctx_, r);
    EXPECT_EQ(r["n_entradas"], 350);
    ASSERT_EQ(r["entradas"].size(), 300u);
    EXPECT_EQ(r["entradas"].front()[0], 51);
    EXPECT_EQ(r["entradas"].back()[0], 350);
}

TEST_F(Preparar, ResultadoSemEntradasRegistradasFalha) {
    Json r = resultado(nullptr);
    EXPECT_THROW(_preparar(*ctx_, r), std::exception);
}

// The 41st analysis removes the first; ids end in the store's size, and ids
// made within one millisecond stay apart.
TEST_F(Preparar, CapacidadeEIdsNoPc) {
    std::vector<std::string> rids;
    for (int k = 0; k < 45; ++k) {
        Json r = resultado(Json::array({E("WIN MASTER 1ª", "WIN", 0.35, k)}));
        _preparar(*ctx_, r);
        rids.push_back(r["rid"]);
    }
    EXPECT_EQ(ctx_->OCORR.tamanho(), 40u);
    EXPECT_EQ(std::set<std::string>(rids.begin(), rids.end()).size(), 45u);
    for (int k = 0; k < 45; ++k) {
        const std::string fim = std::to_string(std::min(k, 40));
        EXPECT_EQ(rids[k].substr(rids[k].size() - fim.size()), fim) << k;
        const auto lista = ctx_->OCORR.buscar(rids[k]);
        if (k < 5) {
            EXPECT_FALSE(lista) << k;
        } else {
            ASSERT_TRUE(lista) << k;
            EXPECT_EQ((*lista)[0]["ini"], k);
        }
    }
}

TEST_F(Preparar, SiteGuardaTresEAteTrezentasMilEntradas) {
    modo(true);
    std::vector<std::string> rids;
    for (int k = 0; k < 4; ++k) {
        Json r = resultado(Json::array());
        _preparar(*ctx_, r);
        rids.push_back(r["rid"]);
    }
    EXPECT_EQ(ctx_->OCORR.tamanho(), 3u);
    EXPECT_FALSE(ctx_->OCORR.buscar(rids[0]));
    EXPECT_EQ(rids[3].back(), '3');

    ctx_->OCORR.esvaziar();
    Json ent = Json::array();
    for (size_t k = 0; k < ENTRADAS_MAX_SITE; ++k) ent.push_back(E("win virtual", "WIN"));
    Json r = resultado(ent);
    _preparar(*ctx_, r);
    EXPECT_TRUE(ctx_->OCORR.buscar(r["rid"]));

    ent.push_back(E("WIN MASTER 1ª", "WIN"));
    Json grande = resultado(std::move(ent));
    _preparar(*ctx_, grande);
    EXPECT_FALSE(ctx_->OCORR.buscar(grande["rid"]));
    EXPECT_EQ(grande["n_entradas"], 300001);
    EXPECT_EQ(grande["n_ocorr"], 1);
    EXPECT_EQ(grande["entradas"].size(), 300u);
}

}  // namespace
}  // namespace davu::teste
