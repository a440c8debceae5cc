// The agent program without a window: the two printed lines, the HTTP
// listener, the hub with the printed key, the log, and the start failures.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <regex>

#include "../hub/cliente_ws.h"
#include "apoio_agente.h"
#include "tests/apoio/plataforma.h"

namespace davu::teste {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Agente {
    PastaTemp t;
    fs::path app = t / "app";
    fs::path data = t / "data";
    fs::path programa;

    Agente() {
        programa = copiar_programa(programa_agente(), app);
        copiar_paginas(app);
    }
    std::unique_ptr<Processo> iniciar(const std::vector<std::string>& args, const Ambiente& env) {
        std::vector<std::string> argv = {programa.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Processo>(argv, env, t / "stderr.txt");
    }
};

TEST(AgenteHeadless, ImprimeServeEAdmiteOOperador) {
    Agente a;
    const int http = porta_livre_teste(), hub = porta_livre_teste();
    auto p = a.iniciar({"--headless"}, ambiente_agente(a.data, http, hub));

    const auto l1 = p->linha(), l2 = p->linha();
    ASSERT_TRUE(l1 && l2) << ler(a.t / "stderr.txt");
    const std::string url = "http://127.0.0.1:" + std::to_string(http) + "/";
    EXPECT_EQ(*l1, "ORVELA Davu (agente) em " + url + "  hub " + std::to_string(hub));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*l2, m, std::regex("OPERADOR: (.*operador\\.html\\?hub=(\\d+)&chave=)([0-9a-f]{32})")))
        << *l2;
    EXPECT_EQ(m[1].str(), url + "operador.html?hub=" + std::to_string(hub) + "&chave=");
    const std::string chave = m[3];

    const RespostaHttp r = obter(http, "/");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.corpo.find("<title>ORVELA Davu</title>"), std::string::npos);

    // The operator is admitted with the printed key from the agent's own origin.
    ::teste::Cliente op(hub, "/operador?chave=" + chave, "http://127.0.0.1:" + std::to_string(http));
    op.mandar(R"({"ev": "vivo", "n": 2})");
    EXPECT_TRUE(esperar_ate(
        [&] {
            const auto ms = mensagens_log(a.data);
            return std::find(ms.begin(), ms.end(), "hub: operador conectado") != ms.end();
        },
        10s));
    // A wrong key is refused.
    ::teste::Cliente intruso(hub, "/operador?chave=" + std::string(32, '0'), "http://127.0.0.1:" + std::to_string(http));
    EXPECT_EQ(intruso.fim().code, 4003);

    const auto ms = mensagens_log(a.data);
    ASSERT_FALSE(ms.empty());
    EXPECT_EQ(ms[0], "agente 0.5.0 iniciado: http " + std::to_string(http) + ", hub " + std::to_string(hub));
    for (const auto& l : ms) EXPECT_EQ(l.find(chave), std::string::npos) << "the key is never logged";
    EXPECT_TRUE(p->vivo());
    EXPECT_FALSE(fs::exists(a.data / "davu.lock"));
    EXPECT_FALSE(fs::exists(a.data / "dados"));  // the default is set, not created
}

TEST(AgenteHeadless, PortaPreferidaOcupadaEHubSemSonda) {
    Agente a;
    asio::io_context io;
    // Port 0 lets the system pick a free port, and the acceptor keeps it occupied until the end of
    // the test.
    tcp::acceptor http_ocupado(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    const int http = http_ocupado.local_endpoint().port();
    tcp::acceptor hub_ocupado(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    const int hub = hub_ocupado.local_endpoint().port();

    // Both taken: a system port for HTTP, and the hub port is probed too.
    auto p = a.iniciar({"--headless"}, ambiente_agente(a.data, http, hub));
    const auto l1 = p->linha();
    ASSERT_TRUE(l1) << ler(a.t / "stderr.txt");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*l1, m, std::regex(R"(ORVELA Davu \(agente\) em http://127\.0\.0\.1:(\d+)/  hub (\d+))")));
    const int http2 = std::stoi(m[1]), hub2 = std::stoi(m[2]);
    EXPECT_NE(http2, http);
    EXPECT_NE(hub2, hub);
    EXPECT_EQ(obter(http2, "/").status, 200);
    // The client connects while it is being constructed, so a hub that did not listen on the
    // announced port would throw here. The origin uses the new HTTP port, as the page would.
    EXPECT_NO_THROW(::teste::Cliente(hub2, "/tela", "http://127.0.0.1:" + std::to_string(http2)));
    p.reset();

    // HTTP free, hub taken: the hub gets its port unprobed, fails, and that is logged.
    Agente b;
    const int livre = porta_livre_teste();
    // hub_ocupado still holds the hub port, while the HTTP port is free this time.
    auto q = b.iniciar({"--headless"}, ambiente_agente(b.data, livre, hub));
    const auto k1 = q->linha();
    ASSERT_TRUE(k1);
    // The printed line names the configured hub port even though the hub could not take it.
    EXPECT_EQ(*k1, "ORVELA Davu (agente) em http://127.0.0.1:" + std::to_string(livre) + "/  hub " + std::to_string(hub));
    EXPECT_EQ(obter(livre, "/").status, 200);
    const auto ms = mensagens_log(b.data);
    // The hub's failure does not stop the agent: it is logged first, then the normal start line
    // follows, and HTTP keeps answering.
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[0].rfind("hub não iniciou: ", 0), 0u) << ms[0];
    // Some reason has to follow the prefix; its text is not fixed here.
    EXPECT_GT(ms[0].size(), std::string("hub não iniciou: ").size());
    EXPECT_EQ(ms[1], "agente 0.5.0 iniciado: http " + std::to_string(livre) + ", hub " + std::to_string(hub));
}

TEST(AgenteHeadless, PortaDoHubForaDoIntervaloFicaComoDada) {
    // Not probed, the hub fails on it; the addresses and the log keep the
    // number as given, also beyond the range of a 32-bit integer.
    for (const std::string dada : {"70000", "4294967297", "-1"}) {
        Agente a;
        const int http = porta_livre_teste();
        Ambiente env = ambiente_agente(a.data, http, 0);
        env["DAVU_HUB_PORTA"] = " " + dada + " ";
        auto p = a.iniciar({"--headless"}, env);
        const auto l1 = p->linha(), l2 = p->linha();
        ASSERT_TRUE(l1 && l2) << ler(a.t / "stderr.txt");
        const std::string url = "http://127.0.0.1:" + std::to_string(http) + "/";
        EXPECT_EQ(*l1, "ORVELA Davu (agente) em " + url + "  hub " + dada);
        EXPECT_EQ(l2->rfind("OPERADOR: " + url + "operador.html?hub=" + dada + "&chave=", 0), 0u) << *l2;
        const auto ms = mensagens_log(a.data);
        ASSERT_EQ(ms.size(), 2u);
        EXPECT_EQ(ms[0].rfind("hub não iniciou: ", 0), 0u) << ms[0];
        EXPECT_NE(ms[0].find(dada), std::string::npos) << ms[0];
        EXPECT_EQ(ms[1], "agente 0.5.0 iniciado: http " + std::to_string(http) + ", hub " + dada);
    }
}

TEST(AgenteHeadless, ReinicioRapidoFicaNasMesmasPortas) {
    // Connections that the first run's server closed stay in TIME-WAIT on its
    // ports; a start right after it must still get the preferred ports (the
    // pages' origin, and with it their stored data, depends on them).
    Agente a;
    const int http = porta_livre_teste(), hub = porta_livre_teste();
    const Ambiente env = ambiente_agente(a.data, http, hub);
    {
        auto p = a.iniciar({"--headless"}, env);
        ASSERT_TRUE(p->linha());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(obter(http, "/").status, 200);
        asio::io_context io;
        tcp::socket aberta(io);  // still open when the agent is killed
        aberta.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(http)));
        ::teste::Cliente tela(hub, "/tela", "http://127.0.0.1:" + std::to_string(http));
        p->matar();
    }
    auto p = a.iniciar({"--headless"}, env);
    const auto l1 = p->linha();
    ASSERT_TRUE(l1) << ler(a.t / "stderr.txt");
    EXPECT_EQ(*l1, "ORVELA Davu (agente) em http://127.0.0.1:" + std::to_string(http) + "/  hub " + std::to_string(hub));
    EXPECT_EQ(obter(http, "/").status, 200);
}

TEST(AgenteHeadless, MesmaPortaParaHttpEHub) {
    Agente a;
    const int p = porta_livre_teste();
    // HTTP gets the shared port first, so the hub is the one that fails and the page is still
    // served.
    auto proc = a.iniciar({"--headless"}, ambiente_agente(a.data, p, p));
    ASSERT_TRUE(proc->linha());
    const auto ms = mensagens_log(a.data);
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[0].rfind("hub não iniciou: ", 0), 0u);
    EXPECT_EQ(obter(p, "/").status, 200);
}

TEST(AgenteHeadless, FalhasDeInicioTerminamComUm) {
    struct Caso {
        const char* nome;
        std::function<void(Agente&, Ambiente&)> preparar;
    };
    const std::vector<Caso> casos = {
        {"porta http com letras", [](Agente&, Ambiente& e) { e["DAVU_HTTP_PORTA"] = "abc"; }},
        {"porta do hub com letras", [](Agente&, Ambiente& e) { e["DAVU_HUB_PORTA"] = "4x"; }},
        {"porta do servidor inválida", [](Agente&, Ambiente& e) { e["DAVU_PORTA"] = "nada"; }},
        {"porta fora do intervalo", [](Agente&, Ambiente& e) { e["DAVU_HTTP_PORTA"] = "70000"; }},
        {"porta além de 32 bits", [](Agente&, Ambiente& e) { e["DAVU_HTTP_PORTA"] = "4294967297"; }},
        {"pasta de dados impossível",
         [](Agente& a, Ambiente& e) {
             escrever(a.t / "arquivo", "x");
             e["DAVU_DATA"] = (a.t / "arquivo" / "data").string();
         }},
    };
    for (const Caso& c : casos) {
        Agente a;
        Ambiente env = ambiente_agente(a.data, porta_livre_teste(), porta_livre_teste());
        c.preparar(a, env);
        auto p = a.iniciar({"--headless"}, env);
        EXPECT_EQ(p->esperar(20s), std::optional<int>(1)) << c.nome;
        EXPECT_FALSE(p->linha(1s)) << c.nome;
        EXPECT_FALSE(ler(a.t / "stderr.txt").empty()) << c.nome;
        EXPECT_FALSE(fs::exists(a.data / "agente.log")) << c.nome;
    }
}

TEST(AgenteHeadless, PastaDeDadosPadraoNoLar) {
    Agente a;
    Ambiente env = ambiente_agente(a.data, porta_livre_teste(), porta_livre_teste());
    env["DAVU_DATA"] = std::nullopt;
    env["LOCALAPPDATA"] = "";
    env[VARIAVEL_PASTA_PESSOAL] = (a.t / "casa").string();
    auto p = a.iniciar({"--headless"}, env);
    ASSERT_TRUE(p->linha());
    EXPECT_TRUE(fs::is_directory(a.t / "casa" / "ORVELA Davu"));
    EXPECT_EQ(mensagens_log(a.t / "casa" / "ORVELA Davu").size(), 1u);
}

}  // namespace
}  // namespace davu::teste
