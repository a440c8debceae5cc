// Routing, the frame of every answer, static files and the Host/Origin checks,
// through davu_server over loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <boost/asio.hpp>
#include <future>
#include <thread>

#include "apoio.h"
#include "tests/apoio/plataforma.h"
#include "tests/apoio/soquete.h"

namespace davu::teste {
namespace {

// One server and one program folder serve the whole suite: they are set up once, and the tests
// then send requests through a shared pointer. Because state carries over from test to test, a
// test that adds files or links takes them away again, and the contents written at set-up serve as
// markers that later checks compare byte for byte.
class Rotas : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        srv = new Servidor();
        const auto& p = srv->pasta();
        escrever(p / "index.html", "<h1>app</h1>");
        escrever(p / "operador.html", "op");
        escrever(p / "estilo.CSS", "a{}");
        escrever(p / "sem_tipo.qqq", "?");
        // The explicit length is needed because the text holds a zero byte: built from the bare
        // literal, the string would stop after four bytes instead of six.
        escrever(p / "assets" / "logo.png", std::string("\x89PNG\0\1", 6));
        escrever(p / "assets" / "b.js", "var b;");
        escrever(p / "assets" / "A.txt", "A");
        escrever(p / "so_htm" / "index.htm", "htm");
        escrever(p / "com espaco" / caminho_utf8("ação.txt"), "acento");
        // The word "segredo" is a marker: tests of closed paths search answers for it, and the
        // refused save at the end of the Host/Origin test expects this exact text still on disk.
        escrever(p / "dados" / "davu_dados.json", "{\"segredo\": 1}");
        escrever(p / "validador" / "salvas" / "1.json", "[]");
        escrever(p / "validador" / "x.txt", "x");
    }
    static void TearDownTestSuite() { delete srv; }
    static Servidor* srv;
};
// A static data member that is not inline needs this one definition outside the class. It stays
// null until the suite's set-up runs.
Servidor* Rotas::srv = nullptr;

TEST_F(Rotas, RespostaJsonEHttp10SemTamanho) {
    // The request is sent as HTTP/1.1 and with a query, while the answer is expected as HTTP/1.0
    // and the query has no effect on the route.
    const auto r = analisar(bruto(srv->porta(), "GET /api/dados?x=1 HTTP/1.1\r\nHost: " + srv->host() + "\r\n\r\n"));
    EXPECT_EQ(r.linha, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.cabecalho("Content-Type"), "application/json; charset=utf-8");
    // With no length given, an HTTP/1.0 client knows the body has ended when the connection
    // closes.
    EXPECT_FALSE(r.cabecalho("Content-Length"));
    EXPECT_TRUE(r.cabecalho("Server"));
    EXPECT_TRUE(r.cabecalho("Date"));
    EXPECT_EQ(r.contar("Cache-Control"), 1);
    EXPECT_EQ(r.cabecalho("Cache-Control"), "no-store");
    EXPECT_EQ(r.corpo, "{\"segredo\": 1}");
}

// Every kind of answer carries Cache-Control exactly once.
TEST_F(Rotas, CacheControlUmaVezEmTodaResposta) {
    struct Caso {
        std::string metodo, alvo;
        int status;
    };
    // The table also pins down how routes match. GET /api/dados takes longer paths with the same
    // beginning (/api/dadosx gives 200) but not another letter case (/API/dados gives 404). HEAD
    // /api/dados finds nothing although GET does, and methods without support give 501 whatever
    // the path.
    const std::vector<Caso> casos = {
        {"GET", "/", 200},
        {"GET", "/assets", 301},
        {"GET", "/assets/", 200},
        {"GET", "/nada", 404},
        {"HEAD", "/index.html", 200},
        {"HEAD", "/api/dados", 404},
        {"PUT", "/", 501},
        {"DELETE", "/api/dados", 501},
        {"POST", "/api/nada", 404},
        {"POST", "/api/validador/", 404},
        {"GET", "/api/validador", 404},
        {"GET", "/api/dados/qualquer", 200},
        {"GET", "/api/dadosx", 200},
        {"GET", "/API/dados", 404},
        {"GET", "/api/validador/base", 404},
        {"GET", "/api/validador/orvela", 404},
        {"GET", "/api/validador/ticks", 400},
    };
    for (const auto& c : casos) {
        const auto r = pedir(c.metodo, srv->url(c.alvo));
        EXPECT_EQ(r.status, c.status) << c.metodo << " " << c.alvo;
        EXPECT_EQ(r.contar("Cache-Control"), 1) << c.metodo << " " << c.alvo;
        // "HTTP/1.0 " is nine characters with its space, so the check covers the whole version and
        // not just a prefix of it.
        EXPECT_EQ(r.linha.substr(0, 9), "HTTP/1.0 ") << c.metodo << " " << c.alvo;
    }
}

TEST_F(Rotas, ArquivosIndicesListagemERedirecionamento) {
    auto r = pedir("GET", srv->url("/"));
    EXPECT_EQ(r.corpo, "<h1>app</h1>");
    EXPECT_EQ(r.cabecalho("Content-Type"), "text/html");
    // The length counts bytes of the body: 4 for the opening tag, 3 for "app" and 5 for the
    // closing tag make 12. The HEAD request further down must give the same 12 with an empty body.
    EXPECT_EQ(r.cabecalho("Content-Length"), "12");
    EXPECT_TRUE(r.cabecalho("Last-Modified"));

    r = pedir("GET", srv->url("/so_htm/"));
    EXPECT_EQ(r.corpo, "htm");

    r = pedir("GET", srv->url("/assets?v=2"));
    EXPECT_EQ(r.status, 301);
    // The slash goes in before the query: /assets?v=2 becomes /assets/?v=2, so the parameters
    // survive the redirect.
    EXPECT_EQ(r.cabecalho("Location"), "/assets/?v=2");

    r = pedir("GET", srv->url("/assets/"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.cabecalho("Content-Type"), "text/html; charset=utf-8");
    // Sorted without regard to letter case.
    const size_t a = r.corpo.find("A.txt"), b = r.corpo.find("b.js"), l = r.corpo.find("logo.png");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, l);

    // The escapes %C3%A7 and %C3%A3 are the UTF-8 bytes of ç and ã, and %20 is the space, so this
    // names the accented file written at set-up.
    r = pedir("GET", srv->url("/com%20espaco/a%C3%A7%C3%A3o.txt"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, "acento");

    // A slash after a file name asks for a folder, so it must not fall back to the file.
    r = pedir("GET", srv->url("/index.html/"));
    EXPECT_EQ(r.status, 404);

    r = pedir("HEAD", srv->url("/index.html"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.cabecalho("Content-Length"), "12");
    EXPECT_EQ(r.corpo, "");
}

TEST_F(Rotas, TiposDeConteudo) {
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"/estilo.CSS", "text/css"},
        {"/assets/logo.png", "image/png"},
        {"/assets/b.js", "text/javascript"},
        {"/assets/A.txt", "text/plain"},
        {"/sem_tipo.qqq", "application/octet-stream"},
    };
    for (const auto& [alvo, tipo] : casos) EXPECT_EQ(pedir("GET", srv->url(alvo)).cabecalho("Content-Type"), tipo) << alvo;
    EXPECT_EQ(pedir("GET", srv->url("/assets/logo.png")).corpo, std::string("\x89PNG\0\1", 6));
}

// Nothing outside the program folder, nor the data and saved-analyses folders inside it.
TEST_F(Rotas, CaminhosFechadosNaPasta) {
    // This file lies beside the program folder, one ".." away. The port in its name keeps test
    // servers running at the same time from using the same file.
    const fs::path fora = srv->pasta().parent_path() / ("fora_" + std::to_string(srv->porta()) + ".txt");
    escrever(fora, "fora");
    const std::string nome = fora.filename().string();
    for (const std::string& alvo : std::vector<std::string>{"/../" + nome, "/%2e%2e/" + nome, "/assets/../../" + nome,
                                   "/..%2f" + nome, "/index.html%00.png", "/dados/davu_dados.json",
                                   "/dados/", "/dados", "/./dados/davu_dados.json", "/validador/salvas/1.json",
                                   "/validador/salvas/"}) {
        // The target is put into the request line by hand, so dots and escapes go out as spelled
        // here. There is no Host header, and the 404 expected instead of 403 shows that its
        // absence is accepted.
        const auto r = analisar(bruto(srv->porta(), "GET " + alvo + " HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(r.status, 404) << alvo;
        // "fora" is both the file's content and the start of its name, so this also fails if an
        // error page repeats the requested path.
        EXPECT_EQ(r.corpo.find("fora"), std::string::npos) << alvo;
        EXPECT_EQ(r.corpo.find("segredo"), std::string::npos) << alvo;
    }
    fs::remove(fora);
    // ".." that stays inside is fine.
    EXPECT_EQ(pedir("GET", srv->url("/assets/../index.html")).corpo, "<h1>app</h1>");
    // The closed folder is validador/salvas; its parent validador is still served.
    EXPECT_EQ(pedir("GET", srv->url("/validador/x.txt")).corpo, "x");
}

#if DAVU_TESTES_COM_LIGACOES
// A link inside the folder is followed only where it stays inside: a link to
// a folder elsewhere is neither served nor listed.
TEST_F(Rotas, LigacoesQueSaemDaPastaNaoSaoSeguidas) {
    PastaTemp fora;
    escrever(fora.caminho() / "senha", "root:segredo");
    const fs::path p = srv->pasta();
    fs::create_directory_symlink(fora.caminho(), p / "etc");
    fs::create_symlink(fora.caminho() / "senha", p / "senha.txt");
    fs::create_directories(p / "pagina");
    // The index of this folder is itself a link to outside. The request for /pagina/ must then
    // give 404, not the linked file and not a listing.
    fs::create_symlink(fora.caminho() / "senha", p / "pagina" / "index.html");
    // A relative link is resolved from the folder that holds it, so ../assets inside pagina means
    // the served assets folder.
    fs::create_directory_symlink("../assets", p / "pagina" / "recursos");
    for (const std::string alvo : {"/etc/senha", "/etc/", "/etc", "/senha.txt", "/pagina/", "/etc/../etc/senha"}) {
        const auto r = analisar(bruto(srv->porta(), "GET " + alvo + " HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(r.status, 404) << alvo;
        EXPECT_EQ(r.corpo.find("segredo"), std::string::npos) << alvo;
        EXPECT_EQ(r.corpo.find("senha"), std::string::npos) << alvo;
    }
    EXPECT_EQ(pedir("HEAD", srv->url("/etc/senha")).status, 404);
    // A link that stays inside is served.
    EXPECT_EQ(pedir("GET", srv->url("/pagina/recursos/b.js")).corpo, "var b;");
    // Removing a link deletes the link itself and leaves its target alone, so the shared assets
    // folder survives for other tests.
    for (const char* n : {"etc", "senha.txt", "pagina/index.html", "pagina/recursos"}) fs::remove(p / n);
}
#endif

#if DAVU_TESTES_COM_LIGACOES
// The data and saved-analyses folders stay closed through links too: a link
// to them, to a folder inside them or to one of their files is not followed.
TEST_F(Rotas, LigacoesParaAsPastasReservadasNaoSaoSeguidas) {
    const fs::path p = srv->pasta();
    escrever(p / "dados" / "sub" / "x.json", "{\"segredo\": 2}");
    // The links mix absolute and relative targets, and point at a reserved folder, at a folder
    // inside one and at single files, so comparing the requested path alone would not be enough to
    // refuse them.
    fs::create_symlink(p / "dados" / "davu_dados.json", p / "copia.json");
    fs::create_directory_symlink("dados/sub", p / "sub");
    fs::create_directory_symlink(p / "dados", p / "d");
    fs::create_symlink("validador/salvas/1.json", p / "salva.json");
    fs::create_directories(p / "atalhos");
    fs::create_directory_symlink("../validador/salvas", p / "atalhos" / "salvas");
    for (const std::string alvo :
         {"/copia.json", "/sub/x.json", "/sub/", "/d/davu_dados.json", "/d/", "/salva.json", "/atalhos/salvas/",
          "/atalhos/salvas/1.json"}) {
        const auto r = analisar(bruto(srv->porta(), "GET " + alvo + " HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(r.status, 404) << alvo;
        EXPECT_EQ(r.corpo.find("segredo"), std::string::npos) << alvo;
        EXPECT_EQ(r.corpo.find("1.json"), std::string::npos) << alvo;
    }
    // The folder holding the link is still listed, the link marked.
    const auto r = pedir("GET", srv->url("/atalhos/"));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.corpo.find(">salvas/@<"), std::string::npos) << r.corpo;
    // The order matters: fs::remove deletes a folder when it is empty, so atalhos/salvas goes
    // before atalhos and dados/sub/x.json before dados/sub.
    for (const char* n : {"copia.json", "sub", "d", "salva.json", "atalhos/salvas", "atalhos", "dados/sub/x.json",
                          "dados/sub"})
        fs::remove(p / n);
}
#endif

#if DAVU_TESTES_COM_LIGACOES && defined(__linux__)  // renameat2 swaps two names at once
// A file and a folder swapped again and again with links to outside while
// they are asked for: nothing outside ever comes out (neither a file's bytes
// nor a listing's names), and what is inside still does.
TEST_F(Rotas, TrocadosPorLigacoesDuranteOsPedidos) {
    PastaTemp fora;
    escrever(fora.caminho() / "senha", "root:segredo");
    escrever(fora.caminho() / "pasta" / "oculto", "segredo");
    const fs::path p = srv->pasta();
    escrever(p / "troca.txt", "dentro");
    fs::create_symlink(fora.caminho() / "senha", p / "troca_l");
    escrever(p / "trocada" / "oculto_nao.txt", "dentro");
    fs::create_directory_symlink(fora.caminho() / "pasta", p / "trocada_l");

    // RENAME_EXCHANGE swaps both names in one step, so each name exists at every moment. Two plain
    // renames would leave a gap in which a 404 meant just a missing file.
    auto trocar = [&](const char* a, const char* b) {
        return ::renameat2(AT_FDCWD, (p / a).c_str(), AT_FDCWD, (p / b).c_str(), RENAME_EXCHANGE) == 0;
    };
    std::atomic<bool> fim{false};
    // Both counters are atomic because the swapping thread writes them. Each swap adds to one or
    // the other according to its result.
    std::atomic<int> trocas{0}, falhas_troca{0};
    std::thread trocador([&] {
        while (!fim) {
            (trocar("troca.txt", "troca_l") ? trocas : falhas_troca)++;
            (trocar("trocada", "trocada_l") ? trocas : falhas_troca)++;
        }
    });
    // Each client fills its own copy and hands it back through a future, so the counts need no
    // lock.
    struct Visto {
        int dentro = 0;
        std::vector<std::string> vazados;
    };
    auto cliente = [&] {
        Visto v;
        for (int i = 0; i < 300; ++i) {
            for (const std::string alvo : {"/troca.txt", "/trocada/", "/trocada/oculto", "/trocada/oculto_nao.txt"}) {
                const auto r = analisar(bruto(srv->porta(), "GET " + alvo + " HTTP/1.0\r\n\r\n"));
                // The angle brackets in ">oculto<" matter: the permitted name oculto_nao.txt also
                // contains "oculto" and would otherwise count as a leak.
                if (r.corpo.find("segredo") != std::string::npos ||
                    r.corpo.find(">oculto<") != std::string::npos)
                    v.vazados.push_back(alvo + ": " + r.linha + "\n" + r.corpo);
                else if (r.status == 200 && (r.corpo == "dentro" || r.corpo.find(">oculto_nao.txt<") != std::string::npos))
                    ++v.dentro;
                else if (r.status != 404)
                    v.vazados.push_back(alvo + ": " + r.linha);
            }
        }
        return v;
    };
    std::vector<std::future<Visto>> clientes;
    // Without std::launch::async the calls could be deferred until get() and run one after
    // another. Four clients with 300 rounds of 4 targets make 4800 requests.
    for (int k = 0; k < 4; ++k) clientes.push_back(std::async(std::launch::async, cliente));
    int dentro = 0;
    std::vector<std::string> vazados;
    for (auto& c : clientes) {
        Visto v = c.get();
        dentro += v.dentro;
        vazados.insert(vazados.end(), v.vazados.begin(), v.vazados.end());
    }
    // The swapping stops after the last client has finished, so it goes on through all the
    // requests. The join must come before the variables the thread captured by reference go away.
    fim = true;
    trocador.join();
    EXPECT_EQ(falhas_troca, 0);
    // These two lower bounds keep the test from passing for nothing: swaps must really have
    // happened, and the inside content must have been served at least once.
    EXPECT_GT(trocas, 100);
    EXPECT_GT(dentro, 0);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(vazados.empty()) << vazados.size() << " answers, the first:\n" << vazados.front();
    // After an odd number of swaps the names have changed places, so either may be the folder with
    // a file in it. remove_all handles both cases and does not follow links.
    for (const char* n : {"troca.txt", "troca_l", "trocada", "trocada_l"}) fs::remove_all(p / n);
}
#endif

// A folder named with a leading "//" would redirect the browser to another host.
TEST_F(Rotas, SemRedirecionamentoParaOutroHost) {
    for (const std::string& alvo : std::vector<std::string>{"//assets", "//assets?x", "/%2Fassets"}) {
        const auto r = analisar(bruto(srv->porta(), "GET " + alvo + " HTTP/1.0\r\n\r\n"));
        // Either a harmless redirect or a 404 will do. A Location of "//assets/" would be read as
        // the host "assets", and browsers treat "/\" like "//".
        if (r.status == 301) {
            const auto loc = r.cabecalho("Location").value_or("");
            EXPECT_NE(loc.substr(0, 2), "//") << alvo;
            EXPECT_NE(loc.substr(0, 2), "/\\") << alvo;
        } else {
            EXPECT_EQ(r.status, 404) << alvo;
        }
    }
}

TEST_F(Rotas, PedidosMalFormados) {
    // A version that cannot be parsed gives 400, while a well-formed but unsupported one gives
    // 505.
    EXPECT_EQ(analisar(bruto(srv->porta(), "GET / HTTP/9.x\r\n\r\n")).status, 400);
    EXPECT_EQ(analisar(bruto(srv->porta(), "GET / HTTP/2.0\r\n\r\n")).status, 505);
    EXPECT_EQ(analisar(bruto(srv->porta(), "LIXO\r\n\r\n")).status, 400);
    EXPECT_EQ(analisar(bruto(srv->porta(), "GET /" + std::string(70000, 'a') + " HTTP/1.0\r\n\r\n")).status, 414);
    // The server goes on serving.
    EXPECT_EQ(pedir("GET", srv->url("/")).status, 200);
}

TEST_F(Rotas, HostEOrigemDoProprioServidor) {
    const std::string porta = std::to_string(srv->porta());
    struct Caso {
        std::string metodo, alvo;
        std::vector<std::string> cabecalhos;
        int status;
    };
    // The POST cases to /api/nada tell the check from the routing: 403 means refused, 404 means
    // let through to a route that does not exist, with nothing written. Port, scheme and the full
    // host must match, so a right address followed by ".evil" is refused. A foreign Origin on a
    // GET is accepted.
    const std::vector<Caso> casos = {
        {"GET", "/", {"Host: evil.example:" + porta}, 403},
        {"GET", "/api/dados", {"Host: 127.0.0.1.nip.io:" + porta}, 403},
        {"GET", "/", {"Host: 127.0.0.1:1"}, 403},
        {"GET", "/", {"Host: localhost:" + porta}, 200},
        {"GET", "/", {"Host: LOCALHOST:" + porta}, 200},
        {"HEAD", "/", {"Host: evil.example"}, 403},
        {"POST", "/api/dados", {"Origin: http://evil.example"}, 403},
        {"POST", "/api/dados", {"Origin: null"}, 403},
        {"POST", "/api/dados", {"Origin: http://127.0.0.1:" + porta + ".evil"}, 403},
        {"POST", "/api/nada", {"Origin: https://127.0.0.1:" + porta}, 403},
        {"POST", "/api/nada", {"Origin: http://127.0.0.1:" + porta}, 404},
        {"POST", "/api/nada", {"Origin: http://localhost:" + porta}, 404},
        {"POST", "/api/nada", {}, 404},
        {"GET", "/", {"Origin: http://evil.example"}, 200},
    };
    for (const auto& c : casos) {
        Opcoes op;
        op.cabecalhos = c.cabecalhos;
        const auto r = pedir(c.metodo, srv->url(c.alvo), op);
        EXPECT_EQ(r.status, c.status) << c.metodo << " " << c.alvo << " " << c.cabecalhos.size();
        EXPECT_EQ(r.contar("Cache-Control"), 1);
    }
    // A refused save writes nothing.
    Opcoes op;
    op.cabecalhos = {"Origin: http://evil.example"};
    op.corpo = "{\"x\": 1}";
    pedir("POST", srv->url("/api/dados"), op);
    // The answer is not looked at here; the file on disk must still hold the text from set-up.
    EXPECT_EQ(ler(srv->pasta() / "dados" / "davu_dados.json"), "{\"segredo\": 1}");
}

TEST(RotasSite, SemVerificacaoDeHostNoSite) {
    // The mode comes from the environment at start, so this test needs a server of its own. The
    // same kind of foreign Host and Origin gives 403 in the suite above.
    Servidor site(Ambiente{{"DAVU_SITE", "1"}});
    escrever(site.pasta() / "index.html", "site");
    Opcoes op;
    op.cabecalhos = {"Host: app.example.com", "Origin: https://app.example.com"};
    EXPECT_EQ(pedir("GET", site.url("/"), op).corpo, "site");
    op.corpo = "{\"a\": 1}";
    const auto r = pedir("POST", site.url("/api/dados"), op);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, "{\"ok\": true, \"site\": true}");
}

// The listener starts one thread per request: a slow client does not hold others.
TEST_F(Rotas, ClienteLentoNaoSeguraOsOutros) {
    namespace asio = boost::asio;
    asio::io_context ioc;
    asio::ip::tcp::socket lento(ioc);
    lento.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(srv->porta())});
    // The blank line that ends the headers is left out, so the server keeps waiting on this
    // connection, which stays open until the test ends.
    asio::write(lento, asio::buffer(std::string("GET / HTTP/1.0\r\nHost: x")));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pedir("GET", srv->url("/")).status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

}  // namespace
}  // namespace davu::teste

namespace davu::teste {
namespace {

// A route that does not read the body still gets its answer to a client that
// sends the whole body before reading (no reset for unread data).
TEST(RotasCorpo, CorpoNaoLidoEEscoado) {
    Servidor srv;
    for (const std::string& alvo : std::vector<std::string>{"/api/nada", "/api/pat/otp?account=1"}) {
        namespace asio = boost::asio;
        asio::io_context ioc;
        asio::ip::tcp::socket s(ioc);
        s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(srv.porta())});
        // 8 << 20 is 8,388,608 bytes, chosen large so that the body is unlikely to fit in the
        // socket buffers unless the server reads it.
        const std::string corpo(8 << 20, 'c');
        const std::string cab = "POST " + alvo + " HTTP/1.0\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n\r\n";
        // Sending runs on its own thread so that the answer can be read meanwhile. The calls take
        // an error code because an exception leaving the thread would end the test program.
        std::thread envio([&] {
            boost::system::error_code ec;
            asio::write(s, asio::buffer(cab), ec);
            asio::write(s, asio::buffer(corpo), ec);
        });
        boost::system::error_code ec;
        const std::string resposta = ler_ate_o_fim(s, ec);
        envio.join();
        // Closing a TCP socket with unread data can send a reset, which may cost the client an
        // answer already on its way.
        EXPECT_NE(ec, asio::error::connection_reset) << alvo;
        const auto r = analisar(resposta);
        EXPECT_TRUE(r.status == 404 || r.status == 502) << alvo << " " << resposta.substr(0, 40);
        EXPECT_EQ(r.contar("Cache-Control"), 1);
    }
}

}  // namespace
}  // namespace davu::teste
