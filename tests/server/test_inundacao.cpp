// The server under connection floods, through davu_server over loopback: a
// descriptor limit below the flood, no descriptor left for a page, thousands
// of idle connections.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apoio.h"
#include "comum/arquivos.h"
#include "tests/apoio/espera.h"
#include "cliente_bruto.h"

namespace davu::teste {
namespace {

using namespace std::chrono_literals;

#ifndef _WIN32
// Descriptor limits are a POSIX fact (Windows has no such limit on sockets).

int contar(const std::string& texto, const std::string& trecho) {
    int n = 0;
    for (size_t p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
    return n;
}

// The process's descriptors, one "number -> what" a line: what a failure prints.
std::string lista_de_descritores(int pid) {
    std::string r;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), fim; !ec && it != fim; it.increment(ec)) {
        std::error_code e;
        r += it->path().filename().string() + " -> " + fs::read_symlink(it->path(), e).string() + "\n";
    }
    return r;
}

// The lowest descriptor number the process has free: the next one it opens
// takes it, and fails only when that number is at its limit (descriptors it
// inherited with high numbers, as from a shell, do not count against that).
int menor_descritor_livre(int pid) {
    std::set<int> usados;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), fim; !ec && it != fim; it.increment(ec))
        usados.insert(std::stoi(it->path().filename().string()));
    int n = 0;
    while (usados.count(n)) ++n;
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
    const int livre = menor_descritor_livre(srv.pid());
    ASSERT_EQ(pedir("GET", srv.url("/")).status, 200);
    // The client has its answer before the server has closed the file and the connection.
    ASSERT_TRUE(esperar_ate([&] { return menor_descritor_livre(srv.pid()) == livre; }, 20s));

    // The server at its limit with eight idle connections more.
    const std::string limite = std::to_string(livre + 8);
    Processo ajuste({PRLIMIT, "--pid", std::to_string(srv.pid()), "--nofile=" + limite + ":" + limite}, {});
    ASSERT_EQ(ajuste.esperar(), 0);
    std::vector<std::unique_ptr<Cliente>> ociosas;
    for (int i = 0; i < 8; ++i) ociosas.push_back(std::make_unique<Cliente>(srv.porta()));
    ASSERT_TRUE(esperar_ate([&] { return menor_descritor_livre(srv.pid()) == livre + 8; }, 20s))
        << "lowest free descriptor " << menor_descritor_livre(srv.pid()) << ", " << livre << " + 8 expected:\n"
        << lista_de_descritores(srv.pid()) << "log:\n" << ler(erros);

    Cliente pagina(srv.porta());
    pagina.mandar(pedido_get(srv));
    ASSERT_TRUE(esperar_ate([&] { return contar(ler(erros), "sem recursos para aceitar") > 0; }, 20s))
        << ler(erros) << "limit " << limite << ", descriptors:\n" << lista_de_descritores(srv.pid());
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

#endif

// Thousands of idle connections cost no thread: a request meanwhile is
// answered at once, and the threads stay those kept plus the ones running.
TEST(Inundacao, MilharesDeConexoesOciosas) {
#ifdef _WIN32
    const int n = 5000;  // no limit on sockets
#else
    // This process and the server each hold one descriptor per connection.
    rlimit r{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &r), 0);
    const rlim_t desejado = std::min<rlim_t>(r.rlim_max, 12000);
    const rlim_t antes = r.rlim_cur;
    r.rlim_cur = std::max(r.rlim_cur, desejado);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &r), 0);
    const int n = static_cast<int>(std::min<rlim_t>(5000, (r.rlim_cur - 200) / 2));
#endif
    std::printf("%d conexões ociosas\n", n);

    Servidor srv;  // inherits the raised limit
    escrever(srv.pasta() / "index.html", "app");
    for (int i = 0; i < 4; ++i) ASSERT_EQ(pedir("GET", srv.url("/")).status, 200);
    const int64_t threads_antes = threads_do_processo(srv.pid());
    ASSERT_GT(threads_antes, 0);
    {
        std::vector<std::unique_ptr<Cliente>> ociosas;
        for (int i = 0; i < n; ++i) ociosas.push_back(std::make_unique<Cliente>(srv.porta()));
#ifdef _WIN32
        // Wine counts no handles of a process. Connections are taken in
        // order: once one made after them is answered, every one is in.
        Opcoes tomadas;
        tomadas.espera_ms = 60000;
        ASSERT_EQ(pedir("GET", srv.url("/"), tomadas).status, 200);
#else
        ASSERT_TRUE(esperar_ate([&] { return descritores_do_processo(srv.pid()) >= n; }, 60s))
            << descritores_do_processo(srv.pid()) << " descriptors held by the server, " << n << " expected";
#endif
        Opcoes op;
        op.espera_ms = 10000;  // a stall, not a speed
        const Resposta g = pedir("GET", srv.url("/"), op);
        EXPECT_EQ(g.status, 200) << g.erro;
        EXPECT_EQ(g.corpo, "app");
        // The kept threads (and one that answered the request).
        EXPECT_LE(threads_do_processo(srv.pid()), threads_antes + 1);
        // The oldest is still held, and answered once its head is in.
        ociosas.front()->mandar("GET / HTTP/1.0\r\n\r\n");
        EXPECT_EQ(analisar(ociosas.front()->resposta()).corpo, "app");
    }
    EXPECT_EQ(pedir("GET", srv.url("/")).status, 200);
#ifndef _WIN32
    r.rlim_cur = antes;
    ::setrlimit(RLIMIT_NOFILE, &r);
#endif
}

// A peer on a thread of its own until the object goes.
class Par {
public:
    explicit Par(std::function<void(const std::atomic<bool>&)> f) : t_([this, f] { f(fim_); }) {}
    ~Par() {
        fim_ = true;
        t_.join();
    }

private:
    std::atomic<bool> fim_{false};
    std::thread t_;
};

void dormir(const std::atomic<bool>& fim, std::chrono::milliseconds d) {
    const auto ate = std::chrono::steady_clock::now() + d;
    while (!fim && std::chrono::steady_clock::now() < ate) std::this_thread::sleep_for(20ms);
}

// Slow peers of the data document hold only what they have sent or are
// being sent: two saves that stall after most of their body and five reads
// that take their answers slowly leave room for a small save, answered at
// once; a save that does not fit waits the few seconds of the wait limit and
// is answered 503 with "Retry-After", writing nothing; once the peers go,
// it fits.
TEST(Inundacao, ParesLentosDoDocumento) {
    PastaTemp d;
    Servidor srv(Ambiente{{"DAVU_DADOS", texto_caminho(d.caminho())}});
    const fs::path doc = d.caminho() / "davu_dados.json";
    auto salvar = [&](const std::string& corpo) {
        Opcoes op;
        op.corpo = corpo;
        op.espera_ms = 60000;  // a stall, not a speed
        return pedir("POST", srv.url("/api/dados"), op);
    };
    const std::string lido = "{\"carga\": \"" + std::string(8 << 20, 'l') + "\"}";
    ASSERT_EQ(salvar(lido).status, 200);

    std::atomic<int> leitores_prontos{0}, envios_prontos{0};
    {
        std::vector<std::unique_ptr<Par>> pares;
        for (int i = 0; i < 5; ++i) {
            pares.push_back(std::make_unique<Par>([&](const std::atomic<bool>& fim) {
                Cliente c(srv.porta());
                c.buffer_de_recepcao(16 << 10);
                c.mandar("GET /api/dados HTTP/1.0\r\nHost: " + srv.host() + "\r\n\r\n");
                char buf[4096];
                c.receber(buf, sizeof buf);
                ++leitores_prontos;
                while (!fim && c.receber(buf, sizeof buf) > 0) dormir(fim, 500ms);
            }));
        }
        for (int i = 0; i < 2; ++i) {
            pares.push_back(std::make_unique<Par>([&](const std::atomic<bool>& fim) {
                Cliente c(srv.porta());
                c.mandar("POST /api/dados HTTP/1.0\r\nHost: " + srv.host() + "\r\nContent-Length: 268435456\r\n\r\n{");
                c.inundar(std::string(1 << 20, ' '), 200 << 20);
                ++envios_prontos;
                while (!fim && c.mandar(" ")) dormir(fim, 1s);
            }));
        }
        ASSERT_TRUE(esperar_ate([&] { return leitores_prontos == 5 && envios_prontos == 2; }, 60s));
        std::this_thread::sleep_for(500ms);  // the last of the senders' bytes taken in

        const Resposta pequeno = salvar("{\"p\": \"ok\"}");
        EXPECT_EQ(pequeno.status, 200) << pequeno.corpo << pequeno.erro;
        EXPECT_EQ(ler(doc), "{\"p\": \"ok\"}");
        EXPECT_EQ(pedir("GET", srv.url("/api/dados")).corpo, "{\"p\": \"ok\"}");

        const auto t0 = std::chrono::steady_clock::now();
        const Resposta grande = salvar("{\"g\": \"" + std::string(60 << 20, 'g') + "\"}");
        EXPECT_EQ(grande.status, 503) << grande.corpo << grande.erro;
        EXPECT_EQ(grande.cabecalho("Retry-After"), "2");
        EXPECT_EQ(grande.corpo.substr(0, 10), "{\"erro\": \"");
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 4s);  // it waited for its share first
        EXPECT_EQ(ler(doc), "{\"p\": \"ok\"}");
    }
    const std::string grande = "{\"g\": \"" + std::string(60 << 20, 'g') + "\"}";
    EXPECT_EQ(salvar(grande).status, 200);
    EXPECT_EQ(ler(doc).size(), grande.size());
}

// One save of each shape of document holds about its body: a tenth more at
// most, and a little for the writer's pieces (the aim is for saves of
// hundreds of MiB, where those pieces do not count). Under a sanitizer,
// which adds its own memory to every byte touched, every shape holds about
// what the simplest does.
TEST(Inundacao, MemoriaDeUmSalvamentoPorForma) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr size_t TAMANHO = 16 << 20;
#else
    constexpr size_t TAMANHO = 64 << 20;
#endif
    auto repetir = [](std::string t, const std::function<std::string(size_t)>& item, const std::string& fecha) {
        for (size_t k = 0; t.size() < TAMANHO; ++k) t += item(k);
        return t + fecha;
    };
    struct Forma {
        const char* nome;
        std::string corpo;
    };
    const std::vector<Forma> formas = {
        {"um texto", "{\"s\": \"" + std::string(TAMANHO, 'a') + "\"}"},
        {"uma chave repetida", repetir("{", [](size_t) { return "\"a\": 1, "; }, "\"a\": 2}")},
        {"muitas chaves", repetir("{", [](size_t k) { return "\"k" + std::to_string(k) + "\": 0, "; }, "\"z\": 0}")},
        {"vetores vazios aninhados", repetir("{\"a\": [", [](size_t) { return "[[[[]]]], [], "; }, "[]]}")},
    };
    double simples = 0;
    for (const auto& f : formas) {
        PastaTemp d;
        Servidor srv(Ambiente{{"DAVU_DADOS", texto_caminho(d.caminho())}});
        ASSERT_EQ(pedir("GET", srv.url("/api/dados")).status, 200);
        const int64_t antes = memoria_residente(srv.pid());
        Opcoes op;
        op.corpo = f.corpo;
        op.espera_ms = 300000;
        const Resposta r = pedir("POST", srv.url("/api/dados"), op);
        ASSERT_EQ(r.status, 200) << f.nome << ": " << r.corpo << r.erro;
        const double extra = static_cast<double>(memoria_pico(srv.pid()) - antes);
        const double corpo = static_cast<double>(f.corpo.size());
        std::printf("%s: %.2fx o corpo\n", f.nome, extra / corpo);
        if (simples == 0) simples = extra;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        EXPECT_LE(extra, 1.1 * simples + (2 << 20)) << f.nome;
#else
        EXPECT_LE(extra, 1.1 * corpo + (4 << 20)) << f.nome;
#endif
    }
}

}  // namespace
}  // namespace davu::teste
