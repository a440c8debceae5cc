// The server under connection floods, through davu_server over loopback: a
// descriptor limit below the flood, no descriptor left for a page, thousands
// of idle connections.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apoio.h"
#include "cliente_bruto.h"

namespace davu::teste {
namespace {

using namespace std::chrono_literals;

bool esperar_ate(const std::function<bool()>& condicao, std::chrono::milliseconds limite) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (!condicao()) {
        if (std::chrono::steady_clock::now() >= fim) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

int contar(const std::string& texto, const std::string& trecho) {
    int n = 0;
    for (size_t p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
    return n;
}

std::string pedido_get(const Servidor& srv) { return "GET / HTTP/1.0\r\nHost: " + srv.host() + "\r\n\r\n"; }

// Under a descriptor limit well below the flood, the server holds no more
// connections than its limit allows: the oldest idle ones are closed first,
// once per burst in the log, and a normal request is answered meanwhile.
TEST(Inundacao, LimiteDeDescritoresFechaAsOciosasMaisAntigas) {
    PastaTemp t;
    const fs::path erros = t / "stderr.txt";
    Servidor srv({}, OpcoesServidor{200, erros});  // (200 - 64) / 2 = 68 connections
    escrever(srv.pasta() / "index.html", "app");

    std::vector<std::unique_ptr<Cliente>> ociosas;
    for (int i = 0; i < 300; ++i) {
        ociosas.push_back(std::make_unique<Cliente>(srv.porta()));
        if (i % 2) ociosas.back()->mandar("GET / HTTP/1.0\r\n");  // half a head
    }
    for (int i = 0; i < 3; ++i) {
        const Resposta r = pedir("GET", srv.url("/"));
        ASSERT_EQ(r.status, 200) << i << ": " << r.erro << "\n" << ler(erros);
        EXPECT_EQ(r.corpo, "app");
    }
    EXPECT_TRUE(ociosas.front()->fechada_pelo_servidor(20000)) << "the oldest idle connection is still open";
    EXPECT_FALSE(ociosas.back()->fechada_pelo_servidor(300)) << "the newest idle connection was closed";
    // The newest still gets its answer.
    ociosas.back()->mandar("\r\n");
    EXPECT_EQ(analisar(ociosas.back()->resposta()).corpo, "app");

    const std::string log = ler(erros);
    EXPECT_EQ(contar(log, "limite de 68 conexões atingido"), 1) << log;
    ociosas.clear();
    EXPECT_EQ(pedir("GET", srv.url("/")).status, 200);
}

// With every descriptor taken, accepting pauses and goes on (logged once), and
// a page that exists but cannot be opened is 503 with "Retry-After", not 404.
TEST(Inundacao, SemDescritoresAPaginaE503) {
    PastaTemp t;
    const fs::path erros = t / "stderr.txt";
    Servidor srv({}, OpcoesServidor{0, erros});
    escrever(srv.pasta() / "index.html", "app");
    ASSERT_EQ(pedir("GET", srv.url("/")).status, 200);

    // The server at its limit with eight idle connections more.
    const int64_t abertos = descritores_do_processo(srv.pid());
    const std::string limite = std::to_string(abertos + 8);
    Processo ajuste({PRLIMIT, "--pid", std::to_string(srv.pid()), "--nofile=" + limite + ":" + limite}, {});
    ASSERT_EQ(ajuste.esperar(), 0);
    std::vector<std::unique_ptr<Cliente>> ociosas;
    for (int i = 0; i < 8; ++i) ociosas.push_back(std::make_unique<Cliente>(srv.porta()));
    ASSERT_TRUE(esperar_ate([&] { return descritores_do_processo(srv.pid()) == abertos + 8; }, 20s))
        << descritores_do_processo(srv.pid()) << " descriptors, " << abertos << " + 8 expected";

    Cliente pagina(srv.porta());
    pagina.mandar(pedido_get(srv));
    ASSERT_TRUE(esperar_ate([&] { return contar(ler(erros), "sem recursos para aceitar") > 0; }, 20s)) << ler(erros);
    // One descriptor free: the connection is taken, the page cannot be opened.
    ociosas.front()->fechar();
    const Resposta r = analisar(pagina.resposta());
    EXPECT_EQ(r.status, 503) << r.linha;
    EXPECT_EQ(r.cabecalho("Retry-After"), "2");
    EXPECT_EQ(r.contar("Cache-Control"), 1);
    EXPECT_EQ(contar(ler(erros), "sem recursos para aceitar"), 1) << ler(erros);

    ociosas.clear();
    const Resposta depois = pedir("GET", srv.url("/"));
    EXPECT_EQ(depois.status, 200) << depois.erro;
    EXPECT_EQ(depois.corpo, "app");
}

// Thousands of idle connections cost no thread: a request meanwhile is
// answered at once, and the threads stay those kept plus the ones running.
TEST(Inundacao, MilharesDeConexoesOciosas) {
    // This process and the server each hold one descriptor per connection.
    rlimit r{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &r), 0);
    const rlim_t desejado = std::min<rlim_t>(r.rlim_max, 12000);
    const rlim_t antes = r.rlim_cur;
    r.rlim_cur = std::max(r.rlim_cur, desejado);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &r), 0);
    const int n = static_cast<int>(std::min<rlim_t>(5000, (r.rlim_cur - 200) / 2));
    std::printf("%d conexões ociosas\n", n);

    Servidor srv;  // inherits the raised limit
    escrever(srv.pasta() / "index.html", "app");
    for (int i = 0; i < 4; ++i) ASSERT_EQ(pedir("GET", srv.url("/")).status, 200);
    const int64_t threads_antes = threads_do_processo(srv.pid());
    {
        std::vector<std::unique_ptr<Cliente>> ociosas;
        for (int i = 0; i < n; ++i) ociosas.push_back(std::make_unique<Cliente>(srv.porta()));
        ASSERT_TRUE(esperar_ate([&] { return descritores_do_processo(srv.pid()) >= n; }, 60s));
        Opcoes op;
        op.espera_ms = 10000;  // a stall, not a speed
        const Resposta g = pedir("GET", srv.url("/"), op);
        EXPECT_EQ(g.status, 200) << g.erro;
        EXPECT_EQ(g.corpo, "app");
        // The kept threads (and one that answered the request).
        EXPECT_LE(threads_do_processo(srv.pid()), threads_antes + 1);
    }
    EXPECT_EQ(pedir("GET", srv.url("/")).status, 200);
    r.rlim_cur = antes;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

}  // namespace
}  // namespace davu::teste
