// The agent under a descriptor flood: idle connections by the hundred on the
// hub port, then on the HTTP port, with a descriptor limit below them. The
// agent lives through both, a page is never 404 for want of a descriptor,
// and afterwards a page and a new screen are both served.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../hub/cliente_ws.h"
#include "../server/cliente_bruto.h"
#include "apoio_agente.h"

#ifndef _WIN32  // descriptor limits are a POSIX fact (Windows has no such limit on sockets)
namespace davu::teste {
namespace {

// util-linux prlimit (descriptor limits are a POSIX fact).
const std::string PRLIMIT = "/usr/bin/prlimit";
constexpr int LIMITE = 256;     // descriptors of the agent
constexpr int INUNDACAO = 400;  // idle connections of a flood

struct Pagina {
    int status = 0;
    std::string cabeca, corpo;
};

// GET "/" with the head of the answer; waits for the answer as long as the
// agent may take to find a descriptor for the connection.
Pagina pagina(int porta) {
    Cliente c(porta);
    c.mandar("GET / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(porta) + "\r\n\r\n");
    const std::string r = c.resposta();
    Pagina p;
    const size_t fim = r.find("\r\n\r\n");
    if (r.size() < 12 || fim == std::string::npos) return p;
    p.status = std::stoi(r.substr(9, 3));
    p.cabeca = r.substr(0, fim);
    p.corpo = r.substr(fim + 4);
    return p;
}

// A new screen is admitted and greeted.
bool tela_servida(int hub, int http) {
    try {
        ::teste::Cliente tela(hub, "/tela", "http://127.0.0.1:" + std::to_string(http));
        return ler_json(tela.ler()).value("ev", "") == "agente";
    } catch (const std::exception&) {
        return false;
    }
}

size_t linhas_com(const fs::path& data, const std::string& trecho) {
    size_t n = 0;
    for (const auto& m : mensagens_log(data)) n += m.find(trecho) != std::string::npos;
    return n;
}

TEST(AgenteInundacao, DescritoresEsgotadosEmCadaPorta) {
    PastaTemp t;
    const fs::path app = t / "app", data = t / "data";
    const fs::path programa = copiar_programa(programa_agente(), app);
    escrever(app / "index.html", "<html><body>app do agente</body></html>");
    const int http = porta_livre_teste(), hub = porta_livre_teste();
    const std::string n = std::to_string(LIMITE);
    Processo p({PRLIMIT, "--nofile=" + n + ":" + n, "--", programa.string(), "--headless"},
               ambiente_agente(data, http, hub), t / "stderr.txt");
    ASSERT_TRUE(p.linha() && p.linha()) << ler(t / "stderr.txt");
    auto servido = [&] {
        const Pagina g = pagina(http);
        return g.status == 200 && g.corpo.find("app do agente") != std::string::npos && tela_servida(hub, http);
    };
    ASSERT_TRUE(servido());

    // The hub port: the flood takes every descriptor of the process.
    {
        std::vector<std::unique_ptr<Cliente>> inundacao;
        for (int i = 0; i < INUNDACAO; ++i) inundacao.push_back(std::make_unique<Cliente>(hub));
        ASSERT_TRUE(esperar_ate([&] { return linhas_com(data, "hub: sem recursos para aceitar") > 0; }, 20s))
            << ler(data / "agente.log");
        // A page asked for meanwhile is answered once a descriptor frees up
        // (the hub drops the idle connections after its handshake deadline):
        // by the page, or by 503 with "Retry-After", never by 404.
        const Pagina g = pagina(http);
        EXPECT_TRUE(g.status == 200 || g.status == 503) << g.status << "\n" << g.cabeca;
        if (g.status == 503) {
            EXPECT_NE(g.cabeca.find("\r\nRetry-After: "), std::string::npos) << g.cabeca;
        }
        EXPECT_TRUE(p.vivo());
    }
    EXPECT_TRUE(esperar_ate(servido, 30s)) << "after the flood on the hub port";
    EXPECT_EQ(linhas_com(data, "hub: sem recursos para aceitar"), 1u) << ler(data / "agente.log");

    // The HTTP port: the listener's own limit closes the oldest idle
    // connections, so both ports go on serving during the flood.
    {
        std::vector<std::unique_ptr<Cliente>> inundacao;
        for (int i = 0; i < INUNDACAO; ++i) inundacao.push_back(std::make_unique<Cliente>(http));
        EXPECT_TRUE(esperar_ate(servido, 30s)) << "during the flood on the HTTP port";
        EXPECT_TRUE(p.vivo());
    }
    EXPECT_TRUE(esperar_ate(servido, 30s)) << "after the flood on the HTTP port";
    EXPECT_EQ(linhas_com(data, "http: limite de " + std::to_string((LIMITE - 64) / 2) + " conexões atingido"), 1u)
        << ler(data / "agente.log");
    EXPECT_TRUE(p.vivo()) << ler(t / "stderr.txt");
}

}  // namespace
}  // namespace davu::teste
#endif
