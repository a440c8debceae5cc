// POST "/api/validador" through davu_server over loopback, on a small base.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "apoio.h"
#include "comum/datas.h"
#include "comum/json.h"
#include "comum/texto.h"
#include "server/analise.h"
#include "test_validador_rotas_apoio.h"
#include "tests/apoio/soquete.h"
#include "validador/backtest/relatorio.h"

namespace davu::teste {
namespace {

// maiorMaster at barrier b: R_10 4-b, 1HZ10V 6-b, 1HZ25V 50-b (no barrier up to 40 keeps it low).
void escrever_base(const fs::path& base) {
    escrever_mercado(base, "R_10", "LLLLWWW");
    escrever_mercado(base, "1HZ10V", "LLLLLLWW");
    escrever_mercado(base, "1HZ25V", std::string(50, 'L') + "W");
}

struct Resultado {
    int status = 0;
    Json corpo;
    std::string bruto;
};

Resultado validar(const Servidor& s, const std::string& corpo) {
    Opcoes op;
    op.corpo = corpo;
    op.cabecalhos = {"Content-Type: application/json"};
    const Resposta r = pedir("POST", s.url("/api/validador"), op);
    Resultado x{r.status, nullptr, r.corpo};
    try {
        x.corpo = ler_json(r.corpo);
    } catch (const std::exception&) {
    }
    return x;
}

Resultado validar(const Servidor& s, const Json& corpo) { return validar(s, escrever_json(corpo)); }

Json pedido(const std::vector<std::string>& mercados, Json resto = Json::object(), Json cfg_extra = Json::object()) {
    Json p = {{"bot", bot_par()}, {"cfg", caixa(mercados, std::move(cfg_extra))}};
    for (auto& [k, v] : resto.items()) p[k] = v;
    return p;
}

class ValidadorRotas : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base_ = new PastaTemp();
        dados_ = new PastaTemp();
        escrever_base(base_->caminho());
        srv_ = new Servidor({{"DAVU_BASE", base_->caminho().string()}, {"DAVU_DADOS", dados_->caminho().string()}});
    }
    static void TearDownTestSuite() {
        delete srv_;
        delete base_;
        delete dados_;
    }
    static PastaTemp* base_;
    static PastaTemp* dados_;
    static Servidor* srv_;
};
PastaTemp* ValidadorRotas::base_ = nullptr;
PastaTemp* ValidadorRotas::dados_ = nullptr;
Servidor* ValidadorRotas::srv_ = nullptr;

TEST_F(ValidadorRotas, UmMercadoComABarreiraDaCaixa) {
    const Resultado r = validar(*srv_, pedido({"R_10"}, {{"taxas", Json::object()}}, {{"barreira", 2}}));
    ASSERT_EQ(r.status, 200) << r.bruto;
    EXPECT_EQ(r.bruto, escrever_json(r.corpo));  // one line, the server's own form
    ASSERT_EQ(r.corpo.size(), 2u);
    EXPECT_EQ(r.corpo.begin().key(), "resultados");
    EXPECT_EQ(r.corpo["barreiras"], Json::object());
    ASSERT_EQ(r.corpo["resultados"].size(), 1u);
    const Json& a = r.corpo["resultados"][0];
    EXPECT_EQ(a["mercados"], Json::array({"R_10"}));
    EXPECT_EQ(a["barreira"], 2);
    EXPECT_EQ(a["limites"], nullptr);
    EXPECT_EQ(a["estado"]["maiorMaster"], 2);
    EXPECT_EQ(a["extra"]["payouts"]["PADRÃO A"]["real"], false);
    EXPECT_EQ(a["n_entradas"], 7);
    EXPECT_EQ(a["n_ocorr"], 1);
    EXPECT_EQ(escrever_json(a["dist"]), "[[2, 1]]");
    EXPECT_EQ(a["entradas"].size(), 7u);
    EXPECT_EQ(a["texto"], relatorio(a));
    // Ticks 2 s apart from 1700000000 to 1700000014: 14/86400 of a day, one occurrence.
    EXPECT_EQ(escrever_json(a["periodo"]), "[1700000000, 1700000014]");
    EXPECT_EQ(escrever_json(a["dias"]), "0.0");
    EXPECT_EQ(escrever_json(a["ocorr_dia"]), "6171.43");
    const Json cinco(a["entradas"].begin(), a["entradas"].begin() + 5);
    EXPECT_EQ(a["pior"], cinco);

    // Its occurrences, fetched by the id: two loss-virtual entries, then the
    // MASTER sequence from the third entry (tick 2) up to its win.
    const Resposta o = pedir("GET", srv_->url("/api/validador/ocorrencias?rid=" + a["rid"].get<std::string>()));
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.cabecalho("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(o.corpo, "[{\"ini\": 1700000004, \"sym\": \"R_10\", \"loss\": 2, \"win\": true, \"maxStake\": 0.35, "
                       "\"ent\": " + escrever_json(cinco) + "}]");
}

TEST_F(ValidadorRotas, TaxasEBarreiraComoTexto) {
    const Resultado r =
        validar(*srv_, pedido({"R_10"}, {{"taxas", Json{{"EVEN", 0.95}}}}, {{"barreira", "1"}, {"limites", {{"tp", 1}}}}));
    ASSERT_EQ(r.status, 200) << r.bruto;
    const Json& a = r.corpo["resultados"][0];
    EXPECT_EQ(a["taxas"], (Json{{"EVEN", 0.95}}));
    EXPECT_EQ(a["extra"]["payouts"]["PADRÃO A"]["real"], true);
    EXPECT_EQ(a["barreira"], 1);
    EXPECT_EQ(a["limites"], nullptr);
}

TEST_F(ValidadorRotas, UnidadesComEsemMulti) {
    Resultado r = validar(*srv_, pedido({"R_10", "1HZ10V"}, {{"multi", true}}));
    ASSERT_EQ(r.status, 200) << r.bruto;
    ASSERT_EQ(r.corpo["resultados"].size(), 2u);
    EXPECT_EQ(r.corpo["resultados"][0]["mercados"], Json::array({"R_10"}));
    EXPECT_EQ(r.corpo["resultados"][1]["mercados"], Json::array({"1HZ10V"}));
    EXPECT_EQ(r.corpo["resultados"][1]["estado"]["maiorMaster"], 6);
    EXPECT_NE(r.corpo["resultados"][0]["rid"], r.corpo["resultados"][1]["rid"]);
    EXPECT_EQ(r.corpo["barreiras"], Json::object());

    r = validar(*srv_, pedido({"R_10", "1HZ10V"}, {{"multi", false}}));
    ASSERT_EQ(r.status, 200) << r.bruto;
    ASSERT_EQ(r.corpo["resultados"].size(), 1u);
    EXPECT_EQ(r.corpo["resultados"][0]["mercados"], Json::array({"R_10", "1HZ10V"}));

    r = validar(*srv_, pedido({"R_10", "1HZ10V"}, {{"maxLoss", 40}}));
    ASSERT_EQ(r.status, 200) << r.bruto;
    EXPECT_EQ(r.corpo["barreiras"], (Json{{"R_10+1HZ10V", 0}}));

    // On the PC a market given twice runs twice.
    r = validar(*srv_, pedido({"R_10", "R_10"}, {{"multi", true}}));
    ASSERT_EQ(r.status, 200) << r.bruto;
    EXPECT_EQ(r.corpo["resultados"].size(), 2u);

    // "multi" over no markets: no units at all.
    r = validar(*srv_, pedido({}, {{"multi", true}}));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.bruto, "{\"resultados\": [], \"barreiras\": {}}");
}

TEST_F(ValidadorRotas, BuscaDeBarreira) {
    struct Caso {
        std::vector<std::string> mercados;
        Json extra;
        std::string barreiras;
        std::vector<std::string> erros;  // "" for a unit with an analysis
    };
    const std::string nenhuma = ": nenhuma barreira até 40 segura ";
    const std::vector<Caso> casos = {
        {{"R_10"}, {{"maxLoss", 2}}, R"({"R_10": 2})", {""}},
        {{"R_10"}, {{"maxLoss", 0}}, R"({"R_10": 4})", {""}},
        {{"R_10"}, {{"maxLoss", 2.9}, {"piorCenario", true}}, R"({"R_10": 2})", {""}},
        {{"R_10"}, {{"maxLoss", "3"}}, R"({"R_10": 1})", {""}},
        {{"R_10"}, {{"maxLoss", -1}}, R"({"R_10": null})", {"R_10" + nenhuma + "-1 LOSS MASTER"}},
        {{"R_10", "1HZ10V"}, {{"maxLoss", 2}, {"multi", true}}, R"({"R_10": 2, "1HZ10V": 4})", {"", ""}},
        {{"R_10", "1HZ10V"},
         {{"maxLoss", 2}, {"multi", true}, {"piorCenario", true}},
         R"({"R_10": 4, "1HZ10V": 4})",
         {"", ""}},
        {{"1HZ25V", "R_10"}, {{"maxLoss", 3}, {"multi", true}}, R"({"1HZ25V": null, "R_10": 1})",
         {"1HZ25V" + nenhuma + "3 LOSS MASTER", ""}},
        {{"1HZ25V", "R_10"},
         {{"maxLoss", 3}, {"multi", true}, {"piorCenario", true}},
         R"({"1HZ25V": null, "R_10": null})",
         {"1HZ25V" + nenhuma + "3 LOSS MASTER", "R_10" + nenhuma + "3 LOSS MASTER"}},
        // The bound is quoted as the request wrote it, not as the number it was read as.
        {{"1HZ25V"}, {{"maxLoss", 3.7}}, R"({"1HZ25V": null})", {"1HZ25V" + nenhuma + "3.7 LOSS MASTER"}},
        {{"1HZ25V"}, {{"maxLoss", "+3"}}, R"({"1HZ25V": null})", {"1HZ25V" + nenhuma + "+3 LOSS MASTER"}},
    };
    for (const Caso& c : casos) {
        const std::string nome = escrever_json(c.extra);
        const Resultado r = validar(*srv_, pedido(c.mercados, c.extra, {{"barreira", 7}}));
        ASSERT_EQ(r.status, 200) << nome << " " << r.bruto;
        EXPECT_EQ(escrever_json(r.corpo["barreiras"]), c.barreiras) << nome;
        const Json& res = r.corpo["resultados"];
        ASSERT_EQ(res.size(), c.erros.size()) << nome;
        size_t k = 0;
        for (const auto& [unidade, b] : r.corpo["barreiras"].items()) {
            const Json& a = res[k];
            if (c.erros[k].empty()) {
                EXPECT_EQ(a["barreira"], b) << nome;
                // The final run repeats the search's run at the barrier found.
                EXPECT_LE(a["estado"]["maiorMaster"], std::stoi(texto_valor(c.extra["maxLoss"]))) << nome;
            } else {
                EXPECT_EQ(escrever_json(a), escrever_json(Json{{"erro", c.erros[k]}, {"mercados", {a["mercados"][0]}}}))
                    << nome;
                EXPECT_EQ(a["mercados"].size(), 1u);
            }
            ++k;
        }
    }
}

// A null bound is no bound: no search, and the box's barrier holds.
TEST_F(ValidadorRotas, MaxLossNuloNaoBusca) {
    const Resultado r = validar(*srv_, pedido({"R_10"}, {{"maxLoss", nullptr}}, {{"barreira", 3}}));
    ASSERT_EQ(r.status, 200) << r.bruto;
    EXPECT_EQ(r.corpo["barreiras"], Json::object());
    EXPECT_EQ(r.corpo["resultados"][0]["barreira"], 3);
    EXPECT_EQ(r.corpo["resultados"][0]["estado"]["maiorMaster"], 1);
}

// A search that every unit found nothing for, with no units: the worst case of nothing fails.
TEST_F(ValidadorRotas, PiorCenarioSemUnidadesFalha) {
    const Resultado r = validar(*srv_, pedido({}, {{"multi", true}, {"maxLoss", 1}, {"piorCenario", true}}));
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.corpo.contains("erro"));
}

TEST_F(ValidadorRotas, FalhasRespondem400ComAMensagem) {
    const Json bot_vazio = {{"name", "v"}, {"rows", Json::array()}};
    struct Caso {
        std::string corpo;
        std::string erro;  // empty: any message
    };
    const std::vector<Caso> casos = {
        {"", "'cfg'"},
        {escrever_json(Json{{"bot", bot_par()}}), "'cfg'"},
        {escrever_json(Json{{"bot", bot_par()}, {"cfg", {{"nome", "x"}}}}), "'mercados'"},
        {escrever_json(Json{{"cfg", caixa({"R_10"})}}), "'bot'"},
        // The dates come first: a bad one is reported before a missing "cfg".
        {escrever_json(Json{{"ini", "31/01/2026"}}),
         "data inválida: 31/01/2026 (use AAAA-MM-DD ou AAAA-MM-DD HH:MM, UTC)"},
        {escrever_json(Json{{"bot", bot_vazio}, {"cfg", caixa({"R_10"})}}), "o bot não tem nenhuma linha válida e ativa"},
        {escrever_json(pedido({})), "nenhum tick no período escolhido"},
        {escrever_json(pedido({"R_10"}, {{"ini", "2030-01-01"}})), "nenhum tick no período escolhido"},
        {escrever_json(pedido({"R_99"})), "mercado R_99 não está entre os 10 do app"},
        // The first unit is prepared, the second fails: no partial answer.
        {escrever_json(pedido({"R_10", "R_99"}, {{"multi", true}})), "mercado R_99 não está entre os 10 do app"},
        {escrever_json(pedido({"R_10"}, {{"maxLoss", "dois"}})), ""},
        {escrever_json(pedido({"R_10"}, {}, {{"barreira", "1.5"}})), ""},
        {"[1, 2]", ""},
        {"{\"cfg\": ", ""},
    };
    for (const Caso& c : casos) {
        const Resultado r = validar(*srv_, c.corpo);
        EXPECT_EQ(r.status, 400) << c.corpo;
        ASSERT_TRUE(r.corpo.is_object()) << c.corpo << " -> " << r.bruto;
        EXPECT_EQ(r.corpo.size(), 1u) << c.corpo;
        if (!c.erro.empty())
            EXPECT_EQ(r.corpo["erro"], c.erro) << c.corpo;
        else
            EXPECT_FALSE(r.corpo["erro"].get<std::string>().empty()) << c.corpo;
    }
    // A length that is not a number.
    const auto r = analisar(bruto(srv_->porta(), "POST /api/validador HTTP/1.0\r\nContent-Length: abc\r\n\r\n"));
    EXPECT_EQ(r.status, 400);
}

// A later unit that fails discards the whole answer, but the analysis already
// prepared for an earlier unit stays in memory: the next id counts it.
TEST(ValidadorRotasFalha, UnidadePreparadaFicaNaMemoria) {
    PastaTemp base;
    escrever_base(base.caminho());
    const Servidor srv({{"DAVU_BASE", base.caminho().string()}});
    Resultado r = validar(srv, pedido({"R_10", "R_99"}, {{"multi", true}}));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.bruto, "{\"erro\": \"mercado R_99 não está entre os 10 do app\"}");
    r = validar(srv, pedido({"R_10"}));
    ASSERT_EQ(r.status, 200) << r.bruto;
    EXPECT_EQ(r.corpo["resultados"][0]["rid"].get<std::string>().back(), '1');
}

// A run holds the lock from before it reads its body: a second one is refused
// at once, the first ends normally and the next runs again.
TEST_F(ValidadorRotas, UmaExecucaoPorVez) {
    namespace asio = boost::asio;
    const std::string corpo = escrever_json(pedido({"R_10"}));
    asio::io_context ioc;
    asio::ip::tcp::socket s(ioc);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(srv_->porta())});
    asio::write(s, asio::buffer("POST /api/validador HTTP/1.1\r\nHost: " + srv_->host() +
                                "\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo.substr(0, 1)));
    Resultado segundo;
    for (int k = 0; k < 100 && segundo.status != 409; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        segundo = validar(*srv_, pedido({"R_10"}));
    }
    EXPECT_EQ(segundo.status, 409);
    EXPECT_EQ(segundo.bruto, "{\"erro\": \"já existe um backtest rodando — espere ele terminar\"}");

    asio::write(s, asio::buffer(corpo.substr(1)));
    const Resposta primeiro = analisar(ler_ate_o_fim(s));
    EXPECT_EQ(primeiro.status, 200);
    EXPECT_EQ(ler_json(primeiro.corpo)["resultados"][0]["n_entradas"], 7);

    EXPECT_EQ(validar(*srv_, pedido({"R_10"})).status, 200);
}

// Site mode: the store is emptied by every request that gets past its dates,
// and a run above 430 market-days is refused.
TEST(ValidadorSite, LimiteDeCargaEMemoria) {
    PastaTemp base;
    escrever_base(base.caminho());
    const Servidor srv({{"DAVU_BASE", base.caminho().string()}, {"DAVU_SITE", "1"}});
    auto texto_413 = [](const std::string& carga) {
        return "{\"erro\": \"No site cada análise vai até ~430 mercado·dias de uma vez (pedido: " + carga +
               "). Ex.: 1 mercado R_ por mais de 1 ano, 1 mercado 1HZ (1s) por 7 meses, 2 mercados R_ por 7 meses, "
               "ou marque a multi-análise (um mercado por vez). Sem limite: Davu no PC.\"}";
    };

    // Without dates one R_ market weighs 420 market-days: it runs.
    Resultado r = validar(srv, pedido({"R_10"}));
    ASSERT_EQ(r.status, 200) << r.bruto;
    const std::string rid = r.corpo["resultados"][0]["rid"];
    EXPECT_EQ(rid.back(), '0');
    EXPECT_EQ(pedir("GET", srv.url("/api/validador/ocorrencias?rid=" + rid)).status, 200);

    r = validar(srv, pedido({"1HZ10V"}));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.bruto, texto_413("840"));
    EXPECT_EQ(pedir("GET", srv.url("/api/validador/ocorrencias?rid=" + rid)).status, 404);

    const Json dias_200 = {{"ini", 1690000000}, {"fim", 1690000000 + 200 * 86400}};
    r = validar(srv, pedido({"1HZ10V", "1HZ25V"}, dias_200));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.bruto, texto_413("800"));
    Json multi = dias_200;
    multi["multi"] = true;
    r = validar(srv, pedido({"1HZ10V", "1HZ25V"}, multi));
    EXPECT_EQ(r.status, 200) << r.bruto;
    // The load counts days, not runs: a market given twice is refused, with
    // "multi" too (a thousand copies of one market would be a thousand runs).
    r = validar(srv, pedido(std::vector<std::string>(1000, "R_10"), multi));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.bruto, "{\"erro\": \"No site cada mercado entra uma vez por análise (repetido: R_10). "
                       "Sem limite: Davu no PC.\"}");
    r = validar(srv, pedido({"1HZ10V", "R_10", "1HZ10V"}, {{"ini", 1690000000}, {"fim", 1690000000 + 50 * 86400}}));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.bruto, "{\"erro\": \"No site cada mercado entra uma vez por análise (repetido: 1HZ10V). "
                       "Sem limite: Davu no PC.\"}");

    // A start of epoch 0 counts as no start (420 days back): 410 market-days run.
    r = validar(srv, pedido({"R_10"}, {{"ini", 0}, {"fim", agora_epoch() - 10 * 86400}}));
    EXPECT_EQ(r.status, 200) << r.bruto;
    // The largest weight of no units fails.
    r = validar(srv, pedido({}, {{"multi", true}}));
    EXPECT_EQ(r.status, 400);

    // Market-days from the dates (an end date covers its whole day); exactly 430 still
    // runs (and finds no ticks there), the load is quoted rounded half to even.
    struct Caso {
        std::vector<std::string> mercados;
        const char* ini;
        const char* fim;
        const char* carga;  // nullptr: not refused
    };
    for (const Caso& c : std::vector<Caso>{{{"R_10"}, "2024-01-01", "2025-03-05", nullptr},
                                           {{"R_10"}, "2024-01-01", "2025-03-08 12:00", "432"},
                                           {{"1HZ10V", "R_10"}, "2024-01-01", "2024-05-29", "450"},
                                           {{"1HZ10V"}, "2024-01-01 00:00", "2024-08-04 06:00", "432"},
                                           // The widest period there is still weighs what it says.
                                           {{"R_10"}, "0001-01-01", "9223372036854775807", "106751991886463"}}) {
        r = validar(srv, pedido(c.mercados, {{"ini", c.ini}, {"fim", c.fim}}));
        if (c.carga) {
            EXPECT_EQ(r.status, 413) << c.fim;
            EXPECT_EQ(r.bruto, texto_413(c.carga)) << c.fim;
        } else {
            EXPECT_EQ(r.status, 400) << c.fim;
            EXPECT_EQ(r.bruto, "{\"erro\": \"nenhum tick no período escolhido\"}") << c.fim;
        }
    }
}

// Site mode keeps the analyses of the latest request only, at most 3 of them.
TEST(ValidadorSite, TresAnalisesDoUltimoPedido) {
    PastaTemp base;
    escrever_base(base.caminho());
    escrever_mercado(base.caminho(), "R_25", "LLWW");
    const Servidor srv({{"DAVU_BASE", base.caminho().string()}, {"DAVU_SITE", "1"}});
    const Json dias_200 = {{"ini", 1690000000}, {"fim", 1690000000 + 200 * 86400}, {"multi", true}};
    const Resultado r = validar(srv, pedido({"R_10", "1HZ10V", "R_25", "1HZ25V"}, dias_200));
    ASSERT_EQ(r.status, 200) << r.bruto;
    std::vector<std::string> rids;
    for (const Json& a : r.corpo["resultados"]) rids.push_back(a["rid"]);
    ASSERT_EQ(rids.size(), 4u);
    for (size_t k = 0; k < rids.size(); ++k) {
        EXPECT_EQ(rids[k].back(), "0123"[k]) << k;
        EXPECT_EQ(pedir("GET", srv.url("/api/validador/ocorrencias?rid=" + rids[k])).status, k == 0 ? 404 : 200) << k;
    }
    const Resultado outro = validar(srv, pedido({"R_10"}, dias_200));
    ASSERT_EQ(outro.status, 200) << outro.bruto;
    EXPECT_EQ(outro.corpo["resultados"][0]["rid"].get<std::string>().back(), '0');
    for (size_t k = 1; k < rids.size(); ++k)
        EXPECT_EQ(pedir("GET", srv.url("/api/validador/ocorrencias?rid=" + rids[k])).status, 404) << k;
}

}  // namespace
}  // namespace davu::teste
