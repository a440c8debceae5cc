// Tick windows, the base manifest and the pattern file, through davu_server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "apoio.h"
#include "tests/apoio/plataforma.h"
#include "validador/compactar_base.h"

namespace davu::teste {
namespace {

// Exercises the validator's GET routes for ticks, the base manifest and the ORVELA patterns by
// starting servers on temporary folders and comparing statuses and exact bodies. Data files are
// written first and requests follow; several tests then change or remove a file between requests,
// which separates what the server keeps in memory from what it reads again. The Ticks fixture
// shares one server and one folder across its tests, so they must leave the files as they are. The
// Orvela fixture starts a server for each test, because its tests rewrite their files.
class Ticks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base = new PastaTemp();
        std::vector<int64_t> ep, pr;
        // Epochs run 1000, 1002, ... 2998 and prices count up by one, so tick k can be worked out
        // by hand: k = 1 is epoch 1002 and price 123457, shown as "1234.57" with two decimals and
        // last digit 7.
        for (int k = 0; k < 1000; ++k) {
            ep.push_back(1000 + 2 * k);
            pr.push_back(123456 + k);
        }
        gravar_dvt((base->caminho() / "R_10.dvt").string(), "R_10", ep, pr, 2);
        // Covers three edge cases at once: a repeated epoch, a negative price, and no number of
        // decimals, in which case prices come back as plain integers.
        gravar_dvt((base->caminho() / "R_25.dvt").string(), "R_25", {5, 6, 6, 7}, {123456, -7, 10, 99}, std::nullopt);
        // A market whose file exists but holds no ticks; it must answer an empty list, unlike
        // R_75, which has no file.
        gravar_dvt((base->caminho() / "R_50.dvt").string(), "R_50", {}, {}, 3);
        srv = new Servidor(Ambiente{{"DAVU_BASE", base->caminho().string()}});
    }
    static void TearDownTestSuite() {
        // The server goes before the folder it was pointed at, so it never runs on a deleted base.
        delete srv;
        delete base;
    }
    // The query is appended as given, without escaping, so a case can carry its own "%20", plus
    // sign or repeated key.
    static Resposta ticks(const std::string& consulta) { return pedir("GET", srv->url("/api/validador/ticks?" + consulta)); }
    static PastaTemp* base;
    static Servidor* srv;
};
PastaTemp* Ticks::base = nullptr;
Servidor* Ticks::srv = nullptr;

TEST_F(Ticks, JanelaComAsDuasPontas) {
    const auto r = ticks("sym=R_10&de=1002&ate=1006");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.cabecalho("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.corpo, "[[1002, \"1234.57\", 7], [1004, \"1234.58\", 8], [1006, \"1234.59\", 9]]");
}

TEST_F(Ticks, NoMaximo400DesdeOInicio) {
    // The window covers all 1000 ticks, so the cut at 400 comes from the route; the last one kept
    // is k = 399, epoch 1798.
    const auto r = ticks("sym=R_10&de=0&ate=999999");
    const Json j = Json::parse(r.corpo);
    ASSERT_EQ(j.size(), 400u);
    EXPECT_EQ(j[0][0], 1000);
    EXPECT_EQ(j[399][0], 1000 + 2 * 399);
}

TEST_F(Ticks, CasosDeJanela) {
    struct Caso {
        std::string consulta, corpo;
        int status;
    };
    // A reversed window is empty, not an error. Both ticks at epoch 6 are returned, and the digit
    // of -7 is 3, the remainder being taken as non-negative. Spaces around a number are accepted,
    // and the first of two "sym" values wins: the answer 99 is R_25's. An empty "ate" fails like a
    // missing one, and a missing "sym" is reported before the bad dates beside it.
    const std::vector<Caso> casos = {
        {"sym=R_10&de=1006&ate=1002", "[]", 200},
        {"sym=R_50&de=0&ate=99", "[]", 200},
        {"sym=R_25&de=5&ate=6", "[[5, \"123456\", 6], [6, \"-7\", 3], [6, \"10\", 0]]", 200},
        {"sym=R_25&de=+7&ate=%207%20&sym=R_10", "[[7, \"99\", 9]]", 200},
        {"sym=r_10&de=1&ate=2", "{\"erro\": \"mercado inválido\"}", 400},
        {"sym=XYZ&de=1&ate=2", "{\"erro\": \"mercado inválido\"}", 400},
        {"sym=R_10&de=1", "{\"erro\": \"'ate'\"}", 400},
        {"sym=R_10&de=1&ate=", "{\"erro\": \"'ate'\"}", 400},
        {"de=x&ate=y", "{\"erro\": \"'sym'\"}", 400},
        {"sym=R_10&ate=1", "{\"erro\": \"'de'\"}", 400},
    };
    for (const auto& c : casos) {
        const auto r = ticks(c.consulta);
        EXPECT_EQ(r.status, c.status) << c.consulta;
        EXPECT_EQ(r.corpo, c.corpo) << c.consulta;
    }
    // A date is not an epoch; a market without a file fails with the file error.
    auto r = ticks("sym=R_10&de=2024-01-01&ate=5");
    EXPECT_EQ(r.status, 400);
    r = ticks("sym=R_75&de=1&ate=2");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.corpo.find("R_75.dvt"), std::string::npos) << r.corpo;
}

// The cache keeps the last two markets loaded, in load order.
TEST(TicksCache, DoisMercadosPorOrdemDeCarga) {
    PastaTemp base;
    for (const char* s : {"R_10", "R_25", "R_50"})
        gravar_dvt((base.caminho() / (std::string(s) + ".dvt")).string(), s, {1}, {11}, 0);
    Servidor srv(Ambiente{{"DAVU_BASE", base.caminho().string()}});
    auto pedir_ticks = [&](const char* s) {
        return pedir("GET", srv.url(std::string("/api/validador/ticks?sym=") + s + "&de=0&ate=9")).status;
    };
    // R_10 is loaded first, and its second request is a hit that doesn't renew its place. Loading
    // R_50 therefore pushes out R_10, where an order by last use would have dropped R_25.
    for (const char* s : {"R_10", "R_25", "R_10", "R_50"}) EXPECT_EQ(pedir_ticks(s), 200);
    // With the files gone, only a market still in memory can answer 200.
    for (const char* s : {"R_10", "R_25", "R_50"}) fs::remove(base.caminho() / (std::string(s) + ".dvt"));
    EXPECT_EQ(pedir_ticks("R_25"), 200);
    EXPECT_EQ(pedir_ticks("R_50"), 200);
    EXPECT_EQ(pedir_ticks("R_10"), 400);  // left although used last: read again
}

// Many first requests at once on a cold cache: the validator loads once, each
// market is read once (not once per request) and cached, pushed out under
// concurrent requests, and every answer is whole.
TEST(TicksCache, TrintaEDuasConexoesComOCacheFrio) {
    PastaTemp base;
    const std::vector<std::string> mercados = {"R_10", "R_25", "R_50"};
    constexpr int64_t GRANDE = 2000000;  // R_10: 32 MB of series
    for (size_t m = 0; m < mercados.size(); ++m) {
        std::vector<int64_t> ep, pr;
        for (int64_t k = 0; k < (m == 0 ? GRANDE : 20000); ++k) {
            ep.push_back(1000 + 2 * k);
            // Each market has its own price range, but all start at epoch 1000, so one check of
            // the answer's beginning serves the three.
            pr.push_back(100000 + static_cast<int64_t>(m) * 1000 + k % 1000);
        }
        gravar_dvt((base.caminho() / (mercados[m] + ".dvt")).string(), mercados[m], ep, pr, 2);
    }
    // What one load of the large market costs this build.
    int64_t uma_carga = 0;
    {
        // The cost is measured on a server of its own, which ends with this block, so the servers
        // measured later start cold.
        Servidor srv(Ambiente{{"DAVU_BASE", base.caminho().string()}});
        const int64_t antes = memoria_pico(srv.pid());
        ASSERT_EQ(pedir("GET", srv.url("/api/validador/ticks?sym=R_10&de=1000&ate=1004")).status, 200);
        uma_carga = memoria_pico(srv.pid()) - antes;
    }
    // The first pass sends one request per thread, all for the large market. The second sends six
    // per thread over three markets, one more than the cache holds, so loads and evictions
    // overlap.
    for (const bool so_o_grande : {true, false}) {
        Servidor srv(Ambiente{{"DAVU_BASE", base.caminho().string()}});
        const int64_t antes = memoria_pico(srv.pid());
        std::vector<std::thread> ts;
        // Each thread writes only its own slot, so no lock is needed; the slots are read after the
        // joins.
        std::vector<std::string> falhas(32);
        std::atomic<int> prontos{0};
        for (int t = 0; t < 32; ++t) {
            // The index is captured by value because the loop changes it while the threads run.
            ts.emplace_back([&, t] {
                // Threads wait here until all 32 have started, so the first requests arrive
                // together instead of finding a market already loaded by an earlier one.
                ++prontos;
                while (prontos < 32) std::this_thread::yield();
                for (int k = 0; k < (so_o_grande ? 1 : 6); ++k) {
                    // Starting at t spreads the markets: thread 0 asks for R_10, R_25, R_50 and
                    // thread 1 for R_25, R_50, R_10, each twice.
                    const std::string& sym = mercados[so_o_grande ? 0 : (t + k) % 3];
                    const auto r = pedir("GET", srv.url("/api/validador/ticks?sym=" + sym + "&de=1000&ate=1004"));
                    if (r.status != 200 || r.corpo.find("[[1000, \"") != 0) falhas[t] = sym + ": " + r.corpo + r.erro;
                }
            });
        }
        for (auto& t : ts) t.join();
        for (int t = 0; t < 32; ++t) EXPECT_EQ(falhas[t], "") << t;
        // One copy of the series, not one per request.
        if (so_o_grande) {
            // The bound scales with the measured load. If one load took 32 MB, the limit would be
            // 64 MB plus the slack, while a copy per request would need about 1 GB.
            EXPECT_LT(memoria_pico(srv.pid()) - antes, 2 * uma_carga + FOLGA_DE_MEMORIA) << "uma carga: " << uma_carga;
        }
    }
}

TEST(Manifesto, MercadosDaBase) {
    PastaTemp base;
    Servidor srv(Ambiente{{"DAVU_BASE", base.caminho().string()}});
    auto r = pedir("GET", srv.url("/api/validador/base"));
    EXPECT_EQ(r.status, 404);
    // The text between this beginning and the ending below depends on the temporary folder, so
    // only the two ends are compared.
    const std::string inicio = "{\"erro\": \"base compacta não encontrada (";
    // Four backslashes in the source are two in the body, which is one backslash escaped as JSON.
    const std::string fim = ") — rode validador\\\\compactar_base\"}";
    EXPECT_EQ(r.corpo.substr(0, inicio.size()), inicio);
    EXPECT_EQ(r.corpo.substr(r.corpo.size() - fim.size()), fim);

    // Entries become [inicio, fim, n], with null for a missing bound. "ok" is taken by truth
    // value: 1 counts, while false or absent skips the entry. A repeated symbol keeps its first
    // position but takes the last values, so A stays before B with n = 3.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {R"({"mercados": [{"ok": true, "simbolo": "R_10", "inicio": 1, "fim": 9, "n": 5},
             {"ok": false, "simbolo": "R_25", "inicio": 1, "fim": 2, "n": 2},
             {"ok": 1, "simbolo": "1HZ10V", "n": 3}]})",
         R"({"R_10": [1, 9, 5], "1HZ10V": [null, null, 3]})"},
        {R"({"mercados": [{"ok": false, "simbolo": "R_10"}, {"simbolo": "R_25"}]})", "{}"},
        {R"({"mercados": [{"ok": true, "simbolo": "A", "n": 1}, {"ok": true, "simbolo": "B", "n": 2},
             {"ok": true, "simbolo": "A", "n": 3}]})",
         R"({"A": [null, null, 3], "B": [null, null, 2]})"},
    };
    for (const auto& [manifesto, esperado] : casos) {
        // The server is already running, so each answer also shows that the manifest is read
        // again.
        escrever(base.caminho() / "manifesto.json", manifesto);
        r = pedir("GET", srv.url("/api/validador/base"));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.corpo, esperado);
    }
    // One malformed entry is enough to reject the whole manifest: a number in place of an object,
    // or an accepted entry without "simbolo".
    for (const std::string ruim : {"não json", "{}", R"({"mercados": [1]})", R"({"mercados": [{"ok": true}]})"}) {
        escrever(base.caminho() / "manifesto.json", ruim);
        r = pedir("GET", srv.url("/api/validador/base"));
        EXPECT_EQ(r.status, 404) << ruim;
        EXPECT_EQ(r.corpo.substr(0, inicio.size()), inicio) << ruim;
    }
}

class Orvela : public ::testing::Test {
protected:
    void SetUp() override { srv.emplace(Ambiente{{"ORVELA_ADJ", adj().string()}}); }
    fs::path adj() const { return pasta.caminho() / "adj.json"; }
    fs::path padroes() const { return srv->pasta() / "validador" / "orvela_padroes.json"; }
    Resposta pedir_orvela() { return pedir("GET", srv->url("/api/validador/orvela")); }
    // Declared before the server so that it is destroyed after it.
    PastaTemp pasta;
    std::optional<Servidor> srv;
};

TEST_F(Orvela, SemArquivoDePadroes) {
    const auto r = pedir_orvela();
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.corpo, "{\"erro\": \"análise do ORVELA ainda não gerada\"}");
}

// The adjustment file is read again at every request.
TEST_F(Orvela, AjustesLidosACadaPedido) {
    // The stale "adj_atual" sits in the middle so the test can see it replaced in place. The other
    // keys keep their order, 1.50 is rewritten as 1.5, and NaN passes through.
    escrever(padroes(), R"({"a": 1.50, "adj_atual": "velho", "z": NaN, "t": "ção"})");
    // Amounts are summed per "sid": 2 and -1 give x = 1. Fractions are cut towards zero, so -2.7
    // gives -2, and true counts as 1. Text must be a whole number: "3" is read, "2.5" is not. One
    // bad item turns the whole result into null, whereas absent or null "items" gives an empty
    // object.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"", "null"},  // no file
        {R"({"outro": 1})", "{}"},
        {R"({"items": null})", "{}"},
        {R"({"items": [{"sid": "x", "d": 2}, {"sid": "y", "d": "3"}, {"sid": "x", "d": -1}]})",
         R"({"x": 1, "y": 3})"},
        {R"({"items": [{"sid": "x", "d": 2.7}, {"sid": "y", "d": -2.7}, {"sid": 5, "d": true}]})",
         R"({"x": 2, "y": -2, "5": 1})"},
        {R"({"items": [{"sid": "x", "d": 2}, {"sid": "y"}]})", "null"},
        {R"({"items": [{"sid": "x", "d": "2.5"}]})", "null"},
        {R"({"items": [{"sid": "x", "d": null}]})", "null"},
        {R"({"items": {"sid": "x"}})", "null"},
        {R"([1, 2])", "null"},
        {"não json", "null"},
    };
    for (const auto& [conteudo, esperado] : casos) {
        std::error_code ec;
        // Removed first so that the case without content really has no file; the error code keeps
        // a missing file from throwing.
        fs::remove(adj(), ec);
        if (!conteudo.empty()) escrever(adj(), conteudo);
        const auto r = pedir_orvela();
        EXPECT_EQ(r.status, 200) << conteudo;
        EXPECT_EQ(r.corpo, "{\"a\": 1.5, \"adj_atual\": " + esperado + ", \"z\": NaN, \"t\": \"ção\"}") << conteudo;
    }
}

TEST_F(Orvela, AjusteAcrescentadoNoFimEPadroesInvalidos) {
    escrever(adj(), R"({"items": [{"sid": "k", "d": 1}]})");
    escrever(padroes(), R"({"b": [1, 2]})");
    // Without an "adj_atual" key to replace, the adjustments go after the existing keys.
    EXPECT_EQ(pedir_orvela().corpo, R"({"b": [1, 2], "adj_atual": {"k": 1}})");
    // Not an object, or not JSON: the request ends without an answer.
    for (const std::string ruim : {"[1, 2]", "{quebrado"}) {
        escrever(padroes(), ruim);
        // Raw bytes are compared because there is no status line to parse.
        EXPECT_EQ(bruto(srv->porta(), "GET /api/validador/orvela HTTP/1.0\r\n\r\n"), "") << ruim;
    }
    // The dropped connections must not have taken the server down with them.
    EXPECT_EQ(pedir("GET", srv->url("/api/dados")).status, 200);
}

TEST(OrvelaVariavel, VaziaNaoUsaOPadrao) {
    Servidor srv(Ambiente{{"ORVELA_ADJ", ""}});
    escrever(srv.pasta() / "validador" / "orvela_padroes.json", "{}");
    EXPECT_EQ(pedir("GET", srv.url("/api/validador/orvela")).corpo, "{\"adj_atual\": null}");
}

}  // namespace
}  // namespace davu::teste

namespace davu::teste {
namespace {

// Site mode, behind a public name: the same read-only routes, no Host check.
TEST(SiteLeitura, RotasDeLeituraNoSite) {
    PastaTemp base;
    gravar_dvt((base.caminho() / "1HZ10V.dvt").string(), "1HZ10V", {10, 11}, {5, 6}, 1);
    escrever(base.caminho() / "manifesto.json", R"({"mercados": [{"ok": true, "simbolo": "1HZ10V", "inicio": 10, "fim": 11, "n": 2}]})");
    Servidor site(Ambiente{{"DAVU_SITE", "1"}, {"DAVU_BASE", base.caminho().string()}, {"ORVELA_ADJ", ""}});
    Opcoes op;
    op.cabecalhos = {"Host: davu.example.com"};
    // The window ends at 10, so the tick at 11 stays out; price 5 with one decimal is "0.5".
    auto r = pedir("GET", site.url("/api/validador/ticks?sym=1HZ10V&de=0&ate=10"), op);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, "[[10, \"0.5\", 5]]");
    r = pedir("GET", site.url("/api/validador/base"), op);
    EXPECT_EQ(r.corpo, "{\"1HZ10V\": [10, 11, 2]}");
    r = pedir("GET", site.url("/api/validador/orvela"), op);
    EXPECT_EQ(r.status, 404);
    // Written after the 404 above, with the server running: the absence of the file must not be
    // remembered.
    escrever(site.pasta() / "validador" / "orvela_padroes.json", "{\"p\": 1}");
    r = pedir("GET", site.url("/api/validador/orvela"), op);
    EXPECT_EQ(r.corpo, "{\"p\": 1, \"adj_atual\": null}");
    // Exactly one such header, so site mode must not add a second to one already set.
    EXPECT_EQ(r.contar("Cache-Control"), 1);
}

}  // namespace
}  // namespace davu::teste
