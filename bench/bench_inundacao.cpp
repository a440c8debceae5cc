// The local HTTP server under floods and slow peers, each case in a davu_server
// process of its own (under prlimit where a descriptor limit is part of the
// case). With --antes, the same cases run on another build of davu_server,
// side by side with this one:
//   1. descriptor limits 1000 to 1003 and 1024, 300 idle connections: does the
//      server live, and is a GET answered;
//   2. 5,000 idle connections: threads, descriptors and resident memory of the
//      server, and the time of a GET meanwhile;
//   3. slow peers: two saves declaring 256 MiB that send a byte every 5 s, then
//      an 11-byte save and a GET of the document; five GETs of a 100 MiB
//      document that read 1.5 MiB every 20 s, then a 20 MiB and an 11-byte
//      save; a GET of a 12 MiB document read at 100 KiB/s to its end;
//   4. peak resident memory of one save per document shape (one string, one
//      repeated key, many keys, nested empty arrays), of two saves at once
//      and of two reads at once, against the body's size.
//
//   bench_inundacao [--antes other/davu_server] [--agora davu_server] [--partes 1234] [--mib 250]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/apoio.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

namespace {

double segundos_desde(Relogio::time_point t0) { return std::chrono::duration<double>(Relogio::now() - t0).count(); }

int64_t threads(int pid) { return davu::bench::campo_status(std::to_string(pid), "Threads:"); }
int64_t rss_kib(int pid) { return davu::bench::campo_status(std::to_string(pid), "VmRSS:"); }
int64_t pico_kib(int pid) { return davu::bench::campo_status(std::to_string(pid), "VmHWM:"); }
int64_t descritores(int pid) {
    std::error_code ec;
    int64_t n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), fim; !ec && it != fim; it.increment(ec))
        ++n;
    return n;
}

int porta_livre() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t t = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &t);
    ::close(s);
    return ntohs(a.sin_port);
}

// One davu_server copied into a fresh program folder, with a data folder of its own.
class Servidor {
public:
    Servidor(const std::string& exe, int limite_descritores) {
        char modelo[] = "/tmp/bench_inundacao.XXXXXX";
        pasta_ = ::mkdtemp(modelo);
        fs::copy_file(exe, pasta_ / "davu_server");
        std::ofstream(pasta_ / "index.html") << "app";
        porta_ = porta_livre();
        std::vector<std::string> args;
        if (limite_descritores > 0) {
            const std::string l = std::to_string(limite_descritores);
            args = {"/usr/bin/prlimit", "--nofile=" + l + ":" + l, "--"};
        }
        args.push_back((pasta_ / "davu_server").string());
        std::vector<std::string> env = {"DAVU_PORTA=" + std::to_string(porta_),
                                        "DAVU_DADOS=" + (pasta_ / "dados").string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> a, e;
        for (auto& s : args) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        int tubo[2];
        if (::pipe(tubo) != 0) std::abort();
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_adddup2(&acoes, tubo[1], 1);
        posix_spawn_file_actions_addclose(&acoes, tubo[0]);
        posix_spawn_file_actions_addopen(&acoes, 2, (pasta_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        if (::posix_spawn(&pid_, a[0], &acoes, nullptr, a.data(), e.data()) != 0) std::abort();
        posix_spawn_file_actions_destroy(&acoes);
        ::close(tubo[1]);
        std::string linha;
        pollfd p{tubo[0], POLLIN, 0};
        while (linha.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
            char b[256];
            const ssize_t n = ::read(tubo[0], b, sizeof b);
            if (n <= 0) break;
            linha.append(b, static_cast<size_t>(n));
        }
        ::close(tubo[0]);
        if (linha.find("davu_server em") == std::string::npos) {
            std::fprintf(stderr, "davu_server não iniciou: %s\n", linha.c_str());
            std::exit(2);
        }
    }
    ~Servidor() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(pasta_, ec);
    }
    int porta() const { return porta_; }
    int pid() const { return pid_; }
    const fs::path& pasta() const { return pasta_; }
    // The exit status when the process has ended (128 + signal).
    std::optional<int> terminou() {
        if (status_) return status_;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }

private:
    fs::path pasta_;
    int porta_ = 0;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

int conectar(int porta, int buffer_recepcao = 0) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (buffer_recepcao > 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer_recepcao, sizeof buffer_recepcao);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

bool mandar(int s, std::string_view d) {
    while (!d.empty()) {
        const ssize_t n = ::send(s, d.data(), d.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        d.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

struct Resposta {
    int status = 0;  // 0: none
    double segundos = 0;
    size_t bytes = 0;
};

// Reads until the server closes or `limite` passes; the status of the answer.
Resposta receber(int s, Relogio::time_point t0, std::chrono::milliseconds limite) {
    Resposta r;
    std::string cabeca;
    char buf[65536];
    const auto fim = t0 + limite;
    for (;;) {
        const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now()).count();
        pollfd p{s, POLLIN, 0};
        if (falta <= 0 || ::poll(&p, 1, static_cast<int>(falta)) <= 0) break;
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (cabeca.size() < 16) cabeca.append(buf, static_cast<size_t>(std::min<ssize_t>(n, 16)));
        r.bytes += static_cast<size_t>(n);
    }
    if (cabeca.size() >= 12 && cabeca.compare(0, 5, "HTTP/") == 0) r.status = std::atoi(cabeca.c_str() + 9);
    r.segundos = segundos_desde(t0);
    return r;
}

std::string cabeca(const std::string& metodo, const std::string& alvo, int porta, size_t corpo) {
    std::string h = metodo + " " + alvo + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) + "\r\n";
    if (metodo == "POST") h += "Content-Length: " + std::to_string(corpo) + "\r\n";
    return h + "Connection: close\r\n\r\n";
}

Resposta pedir(int porta, const std::string& metodo, const std::string& alvo, const std::string& corpo = {},
               std::chrono::milliseconds limite = 60s) {
    const auto t0 = Relogio::now();
    const int s = conectar(porta);
    if (s < 0) return Resposta{0, segundos_desde(t0), 0};
    mandar(s, cabeca(metodo, alvo, porta, corpo.size()));
    mandar(s, corpo);
    Resposta r = receber(s, t0, limite);
    ::close(s);
    return r;
}

std::string figura(const Resposta& r, double limite) {
    char b[96];
    if (r.status == 0)
        std::snprintf(b, sizeof b, "sem resposta em %.1f s", r.segundos < limite - 0.5 ? r.segundos : limite);
    else
        std::snprintf(b, sizeof b, "%d em %.2f s", r.status, r.segundos);
    return b;
}

struct Lado {
    const char* nome;
    std::string exe;
};

// ---- 1. descriptor limits ----

void parte_descritores(const std::vector<Lado>& lados) {
    std::printf("\n1. limite de descritores, 300 conexões ociosas, depois um GET /\n");
    for (const int limite : {1000, 1001, 1002, 1003, 1024}) {
        for (const auto& l : lados) {
            Servidor srv(l.exe, limite);
            std::vector<int> ociosas;
            for (int i = 0; i < 300; ++i) {
                const int s = conectar(srv.porta());
                if (s >= 0) ociosas.push_back(s);
            }
            std::this_thread::sleep_for(1s);
            const Resposta r = pedir(srv.porta(), "GET", "/", {}, 10s);
            std::this_thread::sleep_for(200ms);
            const auto fim = srv.terminou();
            std::printf("  %-6s limite %d: %s; processo %s\n", l.nome, limite, figura(r, 10).c_str(),
                        fim ? ("terminou com " + std::to_string(*fim)).c_str() : "vivo");
            for (const int s : ociosas) ::close(s);
        }
    }
}

// ---- 2. idle flood ----

void parte_ociosas(const std::vector<Lado>& lados) {
    std::printf("\n2. 5.000 conexões ociosas\n");
    for (const auto& l : lados) {
        Servidor srv(l.exe, 20000);
        const int64_t t_antes = threads(srv.pid()), fd_antes = descritores(srv.pid());
        std::vector<int> ociosas;
        for (int i = 0; i < 5000; ++i) {
            const int s = conectar(srv.porta());
            if (s >= 0) ociosas.push_back(s);
        }
        std::this_thread::sleep_for(2s);
        const int64_t t = threads(srv.pid()), fd = descritores(srv.pid()), rss = rss_kib(srv.pid());
        std::vector<double> tempos;
        Resposta pior;
        for (int i = 0; i < 5; ++i) {
            const Resposta r = pedir(srv.porta(), "GET", "/", {}, 15s);
            if (r.status != 200 || r.segundos > pior.segundos) pior = r;
            tempos.push_back(r.segundos);
        }
        std::printf("  %-6s %zu abertas: threads %lld (antes %lld), descritores %lld (antes %lld), residente %.1f MiB;"
                    " GET / (pior de 5): %s\n",
                    l.nome, ociosas.size(), static_cast<long long>(t), static_cast<long long>(t_antes),
                    static_cast<long long>(fd), static_cast<long long>(fd_antes), static_cast<double>(rss) / 1024,
                    figura(pior, 15).c_str());
        for (const int s : ociosas) ::close(s);
        std::this_thread::sleep_for(2s);
        std::printf("         depois de fechá-las: threads %lld, residente %.1f MiB; GET /: %s\n",
                    static_cast<long long>(threads(srv.pid())), static_cast<double>(rss_kib(srv.pid())) / 1024,
                    figura(pedir(srv.porta(), "GET", "/", {}, 15s), 15).c_str());
    }
}

// ---- 3. slow peers ----

std::string documento_texto(size_t bytes) {
    std::string d = "{\"s\": \"";
    d.append(bytes > 10 ? bytes - 10 : 0, 'a');
    return d + "\"}";
}

// A peer that runs on a thread of its own until told to stop.
class Lento {
public:
    explicit Lento(std::function<void(const std::atomic<bool>&)> f) : t_([this, f] { f(fim_); }) {}
    ~Lento() {
        fim_ = true;
        t_.join();
    }

private:
    std::atomic<bool> fim_{false};
    std::thread t_;
};

void dormir_ate(const std::atomic<bool>& fim, std::chrono::milliseconds d) {
    const auto ate = Relogio::now() + d;
    while (!fim && Relogio::now() < ate) std::this_thread::sleep_for(50ms);
}

void parte_lentos(const std::vector<Lado>& lados) {
    std::printf("\n3. pares lentos\n");
    const std::string pequeno = "{\"p\": \"ok\"}";  // 11 bytes
    for (const auto& l : lados) {
        Servidor srv(l.exe, 0);
        pedir(srv.porta(), "POST", "/api/dados", "{\"ab\": \"cd\"}");
        {
            std::vector<std::unique_ptr<Lento>> lentos;
            for (int i = 0; i < 2; ++i) {
                lentos.push_back(std::make_unique<Lento>([&](const std::atomic<bool>& fim) {
                    const int s = conectar(srv.porta());
                    mandar(s, cabeca("POST", "/api/dados", srv.porta(), 268435456) + "{");
                    while (!fim) {
                        dormir_ate(fim, 5s);
                        if (!fim && !mandar(s, " ")) break;
                    }
                    ::close(s);
                }));
            }
            std::this_thread::sleep_for(1s);
            const Resposta salvar = pedir(srv.porta(), "POST", "/api/dados", pequeno, 60s);
            const Resposta ler = pedir(srv.porta(), "GET", "/api/dados", {}, 60s);
            std::printf("  %-6s 2 envios lentos de 256 MiB: salvar 11 bytes %s; GET do documento %s\n", l.nome,
                        figura(salvar, 60).c_str(), figura(ler, 60).c_str());
        }
    }
    for (const auto& l : lados) {
        Servidor srv(l.exe, 0);
        const std::string grande = documento_texto(100 << 20);
        pedir(srv.porta(), "POST", "/api/dados", grande, 120s);
        std::atomic<size_t> recebidos{0};
        std::atomic<int> respondidos{0}, recusados{0};
        {
            std::vector<std::unique_ptr<Lento>> lentos;
            for (int i = 0; i < 5; ++i) {
                lentos.push_back(std::make_unique<Lento>([&](const std::atomic<bool>& fim) {
                    const int s = conectar(srv.porta(), 64 << 10);
                    mandar(s, cabeca("GET", "/api/dados", srv.porta(), 0));
                    char buf[65536];
                    bool primeiro = true;
                    while (!fim) {
                        size_t lote = 0;
                        while (!fim && lote < (3u << 19)) {
                            pollfd p{s, POLLIN, 0};
                            if (::poll(&p, 1, 200) <= 0) continue;
                            const ssize_t n = ::recv(s, buf, sizeof buf, 0);
                            if (n <= 0) break;
                            if (primeiro && n >= 12) {
                                ++(std::strncmp(buf + 9, "200", 3) == 0 ? respondidos : recusados);
                                primeiro = false;
                            }
                            lote += static_cast<size_t>(n);
                        }
                        recebidos += lote;
                        dormir_ate(fim, 20s);
                    }
                    ::close(s);
                }));
            }
            std::this_thread::sleep_for(2s);
            const Resposta medio = pedir(srv.porta(), "POST", "/api/dados", documento_texto(20 << 20), 60s);
            const Resposta salvar = pedir(srv.porta(), "POST", "/api/dados", pequeno, 60s);
            std::this_thread::sleep_for(8s);  // a reader that waits for its share has its answer by then
            std::printf("  %-6s 5 leitores lentos de 100 MiB (%d respondidos, %d recusados): salvar 20 MiB %s;"
                        " salvar 11 bytes %s\n",
                        l.nome, respondidos.load(), recusados.load(), figura(medio, 60).c_str(),
                        figura(salvar, 60).c_str());
        }
    }
    for (const auto& l : lados) {
        Servidor srv(l.exe, 0);
        const size_t tamanho = 12 << 20;
        pedir(srv.porta(), "POST", "/api/dados", documento_texto(tamanho), 60s);
        const auto t0 = Relogio::now();
        const int s = conectar(srv.porta(), 32 << 10);
        mandar(s, cabeca("GET", "/api/dados", srv.porta(), 0));
        size_t total = 0;
        char buf[10240];
        for (;;) {
            pollfd p{s, POLLIN, 0};
            if (::poll(&p, 1, 70000) <= 0) break;
            const ssize_t n = ::recv(s, buf, sizeof buf, 0);
            if (n <= 0) break;
            total += static_cast<size_t>(n);
            std::this_thread::sleep_for(100ms);  // 100 KiB/s
        }
        ::close(s);
        std::printf("  %-6s GET de 12 MiB lido a 100 KiB/s: %.1f MiB recebidos em %.1f s\n", l.nome,
                    static_cast<double>(total) / (1 << 20), segundos_desde(t0));
    }
}

// ---- 4. memory per document shape ----

std::string forma(const std::string& nome, size_t bytes) {
    std::string d;
    d.reserve(bytes + 64);
    if (nome == "um texto") return documento_texto(bytes);
    if (nome == "uma chave repetida") {
        d = "{";
        while (d.size() < bytes) d += "\"a\": 1, ";
        return d + "\"a\": 2}";
    }
    if (nome == "muitas chaves") {
        d = "{";
        char b[32];
        for (size_t k = 0; d.size() < bytes; ++k) {
            const int n = std::snprintf(b, sizeof b, "\"k%zu\": %zu, ", k, k % 1000);
            d.append(b, static_cast<size_t>(n));
        }
        return d + "\"fim\": 0}";
    }
    // nested empty arrays
    d = "{\"a\": [";
    while (d.size() < bytes) d += "[[[[]]]], [], ";
    return d + "[]]}";
}

void parte_memoria(const std::vector<Lado>& lados, size_t mib) {
    std::printf("\n4. pico de memória residente de um salvamento (acima do residente antes), contra o corpo\n");
    const size_t bytes = mib << 20;
    for (const char* nome : {"um texto", "uma chave repetida", "muitas chaves", "vetores vazios aninhados"}) {
        const std::string corpo = forma(nome, bytes);
        for (const auto& l : lados) {
            Servidor srv(l.exe, 0);
            pedir(srv.porta(), "GET", "/api/dados");
            const int64_t antes = rss_kib(srv.pid());
            const Resposta r = pedir(srv.porta(), "POST", "/api/dados", corpo, 300s);
            const int64_t pico = pico_kib(srv.pid());
            std::printf("  %-6s %-24s %.0f MiB: %s, pico %.0f MiB, %.2fx o corpo\n", l.nome, nome,
                        static_cast<double>(corpo.size()) / (1 << 20), figura(r, 300).c_str(),
                        static_cast<double>(pico - antes) / 1024,
                        static_cast<double>(pico - antes) * 1024 / static_cast<double>(corpo.size()));
        }
    }
    const std::string corpo = forma("um texto", bytes);
    for (const auto& l : lados) {
        Servidor srv(l.exe, 0);
        pedir(srv.porta(), "GET", "/api/dados");
        const int64_t antes = rss_kib(srv.pid());
        std::vector<std::thread> ts;
        std::vector<Resposta> rs(2);
        for (int i = 0; i < 2; ++i)
            ts.emplace_back([&, i] { rs[i] = pedir(srv.porta(), "POST", "/api/dados", corpo, 300s); });
        for (auto& t : ts) t.join();
        const int64_t pico_salvar = pico_kib(srv.pid());
        const int s0 = rs[0].status, s1 = rs[1].status;
        ts.clear();
        for (int i = 0; i < 2; ++i) ts.emplace_back([&, i] { rs[i] = pedir(srv.porta(), "GET", "/api/dados", {}, 300s); });
        for (auto& t : ts) t.join();
        const int64_t pico_ler = pico_kib(srv.pid());
        std::printf("  %-6s 2 salvamentos juntos de um texto de %zu MiB (%d, %d): pico %.0f MiB (%.2fx um corpo);"
                    " depois 2 leituras juntas (%d, %d): pico %.0f MiB (%.2fx)\n",
                    l.nome, mib, s0, s1, static_cast<double>(pico_salvar - antes) / 1024,
                    static_cast<double>(pico_salvar - antes) * 1024 / static_cast<double>(corpo.size()), rs[0].status,
                    rs[1].status, static_cast<double>(pico_ler - antes) / 1024,
                    static_cast<double>(pico_ler - antes) * 1024 / static_cast<double>(corpo.size()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string antes, agora, partes = "1234";
    size_t mib = 250;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--antes" && i + 1 < argc) antes = argv[++i];
        else if (a == "--agora" && i + 1 < argc) agora = argv[++i];
        else if (a == "--partes" && i + 1 < argc) partes = argv[++i];
        else if (a == "--mib" && i + 1 < argc) mib = static_cast<size_t>(std::atoll(argv[++i]));
    }
    const fs::path aqui = fs::canonical("/proc/self/exe").parent_path();
    std::vector<Lado> lados;
    if (!antes.empty()) lados.push_back({"antes", fs::absolute(antes).string()});
    lados.push_back({"agora", agora.empty() ? (aqui.parent_path() / "server" / "davu_server").string()
                                            : fs::absolute(agora).string()});
    std::printf("bench_inundacao: cada caso num davu_server próprio (agora: %s)\n", lados.back().exe.c_str());
    if (partes.find('1') != std::string::npos) parte_descritores(lados);
    if (partes.find('2') != std::string::npos) parte_ociosas(lados);
    if (partes.find('3') != std::string::npos) parte_lentos(lados);
    if (partes.find('4') != std::string::npos) parte_memoria(lados, mib);
    return 0;
}
