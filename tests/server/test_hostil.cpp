// The server under hostile and heavy input, through davu_server over loopback:
// bodies and heads far above their caps, a slow body under the validator
// lock, saves killed in the middle, conflicting lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "apoio.h"
#include "cliente_bruto.h"
#include "comum/arquivos.h"
#include "comum/datas.h"
#include "comum/json.h"
#include "test_validador_rotas_apoio.h"
#include "tests/apoio/soquete.h"

namespace davu::teste {
namespace {

using namespace std::chrono_literals;

// Above its route's cap a body is refused with 413 before any of it is read:
// the answer comes to a client that has sent only the head, without a
// "100 Continue", and what it sends next is thrown away, not kept.
TEST(Hostil, CorpoAcimaDoLimiteRecusadoAntesDeLer) {
    PastaTemp d;
    Servidor srv(Ambiente{{"DAVU_DADOS", texto_caminho(d.caminho())}});
    struct Caso {
        std::string caminho;
        int64_t declarado;
        int status;
        std::string corpo;
    };
    const std::string grande_validador = "{\"erro\": \"pedido grande demais (máximo 4 MiB)\"}";
    const std::string grande_dados = "{\"erro\": \"documento grande demais (máximo 256 MiB)\"}";
    const std::vector<Caso> casos = {
        {"/api/validador", (4 << 20) + 1, 413, grande_validador},
        {"/api/validador?x=1", 3000LL << 20, 413, grande_validador},
        {"/api/validador", 1LL << 62, 413, grande_validador},
        {"/api/dados", (256LL << 20) + 1, 413, grande_dados},
        {"/api/dados", 3000LL << 20, 413, grande_dados},
    };
    const int64_t antes = memoria_residente(srv.pid());
    const std::string lixo(1 << 20, ' ');
    for (const auto& c : casos) {
        for (const bool continuar : {false, true}) {
            Cliente cli(srv.porta());
            cli.mandar("POST " + c.caminho + " HTTP/1.1\r\nHost: " + srv.host() + "\r\nContent-Length: " +
                       std::to_string(c.declarado) + (continuar ? "\r\nExpect: 100-continue" : "") + "\r\n\r\n");
            auto resposta = std::async(std::launch::async, [&] { return cli.resposta(); });
            ASSERT_EQ(resposta.wait_for(10s), std::future_status::ready) << c.caminho << " " << c.declarado;
            const std::string r = resposta.get();
            const Resposta a = analisar(r);
            EXPECT_EQ(a.status, c.status) << c.caminho << " " << c.declarado << "\n" << r.substr(0, 200);
            EXPECT_EQ(a.corpo, c.corpo) << c.caminho;
            EXPECT_EQ(r.find("100 Continue"), std::string::npos);
            // The server drains what follows without keeping it.
            cli.inundar(lixo, 64 << 20);
        }
    }
    const int64_t depois = memoria_residente(srv.pid());
    EXPECT_LT(depois - antes, 32 << 20) << "antes " << antes << ", depois " << depois;
    EXPECT_FALSE(fs::exists(d.caminho() / "davu_dados.json"));
    EXPECT_EQ(pedir("GET", srv.url("/")).status, 200);  // still serving
}

// The whole head is capped, folded lines included: above it the answer is
// 431, and a head that never ends is not kept while it arrives.
TEST(Hostil, CabecaLimitadaA64KiB) {
    Servidor srv;
    escrever(srv.pasta() / "index.html", "app");
    auto dobrado = [&](size_t bytes) {
        std::string c = "GET / HTTP/1.0\r\nHost: " + srv.host() + "\r\nX-Dobrado: a\r\n";
        while (c.size() < bytes) c += "\t" + std::string(70, 'd') + "\r\n";
        return c + "\r\n";
    };
    auto muitos = [&](size_t bytes) {
        std::string c = "GET / HTTP/1.0\r\nHost: " + srv.host() + "\r\n";
        for (int k = 0; c.size() < bytes; ++k) c += "X-" + std::to_string(k) + ": " + std::string(900, 'm') + "\r\n";
        return c + "\r\n";
    };
    const std::vector<std::pair<std::string, int>> casos = {
        {dobrado(60000), 200},
        {dobrado(70000), 431},
        {muitos(60000), 200},
        {muitos(70000), 431},
    };
    for (const auto& [cabeca, status] : casos) {
        Cliente cli(srv.porta());
        cli.mandar(cabeca);
        const Resposta r = analisar(cli.resposta());
        EXPECT_EQ(r.status, status) << cabeca.size();
        if (status == 200) {
            EXPECT_EQ(r.corpo, "app");
        }
    }

    // 256 MiB of folded lines in one head.
    const int64_t antes = memoria_residente(srv.pid());
    Cliente cli(srv.porta());
    auto resposta = std::async(std::launch::async, [&] { return cli.resposta(); });
    cli.mandar("GET / HTTP/1.0\r\nX-Dobrado: a\r\n");
    cli.inundar("\t" + std::string(1 << 16, 'd') + "\r\n", 256 << 20);
    const int64_t durante = memoria_residente(srv.pid());
    ASSERT_EQ(resposta.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(analisar(resposta.get()).status, 431);
    EXPECT_LT(durante - antes, 32 << 20) << "antes " << antes << ", durante " << durante;
}

// A request for two hosts or from two origins is refused whatever they are,
// and so is a length that is not plain digits: the two routes that read a
// body answer it with their JSON error, the others with the error page.
TEST(Hostil, CabecalhosRepetidosETamanhoAmbiguo) {
    PastaTemp d;
    Servidor srv(Ambiente{{"DAVU_DADOS", texto_caminho(d.caminho())}});
    escrever(srv.pasta() / "index.html", "app");
    const std::string host = "Host: " + srv.host() + "\r\n";
    const std::string proprio = "Origin: http://" + srv.host() + "\r\n";
    struct Caso {
        std::string pedido;
        int status;
        bool json;  // a JSON error, else the HTML page
    };
    auto salvar = [](const std::string& cabecalhos, const std::string& corpo) {
        return "POST /api/dados HTTP/1.0\r\n" + cabecalhos + "\r\n" + corpo;
    };
    const std::vector<Caso> casos = {
        {"GET / HTTP/1.0\r\n" + host + host + "\r\n", 400, false},
        {"GET / HTTP/1.0\r\n" + host + "Host: exemplo.com\r\n\r\n", 400, false},
        {"GET / HTTP/1.0\r\nHost: exemplo.com\r\n" + host + "\r\n", 400, false},
        {salvar(host + proprio + "Origin: https://exemplo.com\r\nContent-Length: 2\r\n", "{}"), 400, false},
        {salvar(host + proprio + proprio + "Content-Length: 2\r\n", "{}"), 400, false},
        {salvar(host + "Content-Length: +2\r\n", "{}"), 400, true},
        {salvar(host + "Content-Length: -2\r\n", "{}"), 400, true},
        {salvar(host + "Content-Length: 0_2\r\n", "{}"), 400, true},
        {salvar(host + "Content-Length: \xEF\xBC\x92\r\n", "{}"), 400, true},  // a full-width 2
        {salvar(host + "Content-Length: 2 2\r\n", "{}"), 400, true},
        {"POST /api/validador HTTP/1.0\r\n" + host + "Content-Length: +2\r\n\r\n{}", 400, true},
        {"POST /api/validador/guardar?rid=1 HTTP/1.0\r\n" + host + "Content-Length: +0\r\n\r\n", 400, false},
        {"GET / HTTP/1.0\r\n" + host + "Content-Length: +0\r\n\r\n", 400, false},
        // One of each, blanks around the length: a normal request.
        {salvar(host + proprio + "Content-Length:  2 \r\n", "{}"), 200, true},
        {"GET / HTTP/1.0\r\n" + host + "Content-Length: 0\r\n\r\n", 200, false},
    };
    for (const auto& c : casos) {
        const Resposta r = analisar(bruto(srv.porta(), c.pedido));
        EXPECT_EQ(r.status, c.status) << c.pedido;
        if (c.status == 400 || c.json) {
            EXPECT_EQ(r.cabecalho("Content-Type").value_or(""),
                      c.json ? "application/json; charset=utf-8" : "text/html;charset=utf-8")
                << c.pedido;
        }
        if (c.json && c.status == 400) {
            EXPECT_EQ(r.corpo.substr(0, 10), "{\"erro\": \"") << c.pedido;
        }
    }
    EXPECT_EQ(ler(d.caminho() / "davu_dados.json"), "{}");  // only the normal save wrote
}

// Two lengths for one body: refused, the standard error page; the same
// length twice is one length.
TEST(Hostil, ContentLengthDuplicado) {
    PastaTemp d;
    Servidor srv(Ambiente{{"DAVU_DADOS", texto_caminho(d.caminho())}});
    auto salvar = [&](const std::string& tamanhos, const std::string& corpo) {
        return analisar(bruto(srv.porta(), "POST /api/dados HTTP/1.0\r\n" + tamanhos + "\r\n" + corpo));
    };
    Resposta r = salvar("Content-Length: 2\r\nContent-Length: 9\r\n", "{}\"lixo\"}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.cabecalho("Content-Type"), "text/html;charset=utf-8");
    r = salvar("Content-Length: 9\r\ncontent-length: 2\r\n", "{\"a\": 1}");
    EXPECT_EQ(r.status, 400);
    EXPECT_FALSE(fs::exists(d.caminho() / "davu_dados.json"));
    r = salvar("Content-Length: 8\r\nContent-Length: 8\r\n", "{\"a\": 1}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(ler(d.caminho() / "davu_dados.json"), "{\"a\": 1}");
}

// A run's body has one deadline from when the lock is taken: a client that
// trickles its body holds the lock no longer than that, and the next run goes.
TEST(Hostil, CorpoLentoNaoSeguraATravaDoValidador) {
    PastaTemp base;
    escrever_mercado(base.caminho(), "R_10", "LLWW");
    Servidor srv(Ambiente{{"DAVU_BASE", base.caminho().string()}});
    Opcoes op;
    op.corpo = escrever_json(Json{{"bot", bot_par()}, {"cfg", caixa({"R_10"})}});

    Cliente lento(srv.porta());
    const auto t0 = std::chrono::steady_clock::now();
    lento.mandar("POST /api/validador HTTP/1.0\r\nContent-Length: 1000\r\n\r\n{");
    std::atomic<bool> fim{false};
    std::thread gotas([&] {
        while (!fim && lento.mandar(" ")) std::this_thread::sleep_for(1s);
    });
    auto resposta = std::async(std::launch::async, [&] { return lento.resposta(); });

    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(pedir("POST", srv.url("/api/validador"), op).status, 409);  // the lock is held meanwhile

    const bool respondeu = resposta.wait_for(14s) == std::future_status::ready;
    const auto passou = std::chrono::steady_clock::now() - t0;
    fim = true;
    gotas.join();
    ASSERT_TRUE(respondeu) << "no answer to the slow body";
    const Resposta r = analisar(resposta.get());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.corpo, "{\"erro\": \"tempo esgotado lendo o pedido\"}");
    EXPECT_GE(passou, 9500ms);
    EXPECT_LT(passou, 13s);
    const Resposta outra = pedir("POST", srv.url("/api/validador"), op);
    EXPECT_EQ(outra.status, 200) << outra.corpo;
}

// Connections that send nothing, or half a head, more of them than the server
// keeps threads idle: others are answered meanwhile, each still gets its
// answer when it ends its head, and afterwards the server goes on serving.
TEST(Hostil, ConexoesParadasNaoSeguramAsOutras) {
    Servidor srv;
    escrever(srv.pasta() / "index.html", "app");
    {
        std::vector<std::unique_ptr<Cliente>> parados;
        for (int i = 0; i < 100; ++i) parados.push_back(std::make_unique<Cliente>(srv.porta()));
        for (int i = 0; i < 100; i += 2) parados[i]->mandar("GET / HTTP/1.0\r\n");  // half a head
        for (int i = 0; i < 20; ++i) {
            const auto r = pedir("GET", srv.url("/"));
            ASSERT_EQ(r.status, 200) << i << ": " << r.erro;
            EXPECT_EQ(r.corpo, "app");
        }
        // Each still gets its answer when it ends its head.
        for (int i = 0; i < 100; ++i) parados[i]->mandar(i % 2 ? "GET / HTTP/1.0\r\n\r\n" : "\r\n");
        for (auto& c : parados) EXPECT_EQ(analisar(c->resposta()).corpo, "app");
    }
    std::vector<std::future<Resposta>> juntos;
    for (int i = 0; i < 200; ++i)
        juntos.push_back(std::async(std::launch::async, [&] { return pedir("GET", srv.url("/")); }));
    for (auto& j : juntos) EXPECT_EQ(j.get().corpo, "app");
}

std::string data_utc(std::time_t t) {
    return formatar_utc(t, "davu_%Y-%m-%d.json");
}

// Saves killed at every point of their work: the document is always one of
// the saved ones, and no real daily copy is pushed out by what a killed save
// left behind.
TEST(Hostil, SalvamentosInterrompidos) {
    PastaTemp d;
    const fs::path dados = d.caminho() / "dados";
    const fs::path copias = dados / "copias";
    std::vector<std::string> passadas;
    for (int dia = 1; dia <= 29; ++dia) {
        char nome[64];
        std::snprintf(nome, sizeof nome, "davu_2000-01-%02d.json", dia);
        passadas.push_back(nome);
        escrever(copias / nome, "{\"dia\": " + std::to_string(dia) + "}");
    }
    const Ambiente env{{"TZ", "UTC"}, {"DAVU_DADOS", dados.string()}};
    std::optional<Servidor> srv(std::in_place, env);
    std::set<std::string> salvos;
    auto documento = [](int i) {
        return escrever_json(
            Json{{"i", i}, {"carga", std::string(size_t(1) << 20, static_cast<char>('a' + (i + 26) % 26))}});
    };
    auto salvar = [&](int i) {
        Opcoes op;
        op.corpo = documento(i);
        return pedir("POST", srv->url("/api/dados"), op);
    };
    const std::string primeiro_dia = data_utc(std::time(nullptr));

    // How long a save takes (the median of five), so that the kills spread over all of it.
    std::vector<std::chrono::steady_clock::duration> duracoes;
    for (int i = -5; i < 0; ++i) {
        salvos.insert(documento(i));
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(salvar(i).status, 200);
        duracoes.push_back(std::chrono::steady_clock::now() - t0);
    }
    std::sort(duracoes.begin(), duracoes.end());
    const auto duracao = duracoes[2];

    int mortes = 0;
    for (int i = 1; i <= 200; ++i) {
        salvos.insert(documento(i));
        if (i % 10 != 0) {
            const Resposta r = salvar(i);
            ASSERT_EQ(r.status, 200) << i << ": " << r.corpo << r.erro;
            continue;
        }
        std::thread s([&, i] { salvar(i); });
        std::this_thread::sleep_for(duracao * (mortes % 20) / 19);
        srv->matar();
        s.join();
        ++mortes;
        srv.emplace(env);
    }
    EXPECT_EQ(mortes, 20);
    const std::string ultimo_dia = data_utc(std::time(nullptr));

    EXPECT_TRUE(salvos.count(ler(dados / "davu_dados.json")));
    std::set<std::string> nomes;
    for (const auto& e : fs::directory_iterator(copias)) nomes.insert(e.path().filename().string());
    std::set<std::string> esperado(passadas.begin(), passadas.end());
    esperado.insert(primeiro_dia);
    esperado.insert(ultimo_dia);
    while (esperado.size() > 30) esperado.erase(esperado.begin());
    EXPECT_EQ(nomes, esperado);
    EXPECT_TRUE(salvos.count(ler(copias / ultimo_dia)));
}

}  // namespace
}  // namespace davu::teste
