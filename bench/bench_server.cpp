// Load on the local HTTP server: 64 connections held for a while on a static
// file and on the tick route, against a bare thread-per-connection listener
// answering a fixed text (the floor of accept + thread + close); then the
// same 12 KiB file with 32 connections against Python's
// http.server.ThreadingHTTPServer serving it, in alternate rounds, medians.
//
//   bench_server [seconds per run, default 20] [connections, default 64]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "server/contexto.h"
#include "server/servidor.h"
#include "validador/compactar_base.h"

namespace asio = boost::asio;
using asio::ip::tcp;
namespace fs = std::filesystem;

namespace {

// Only good answers enter rps(), so failures lower the rate instead of inflating it; a zero
// duration yields 0 rather than a division by zero.
struct Resultado {
    uint64_t ok = 0, falhas = 0;
    double segundos = 0;
    double rps() const { return segundos > 0 ? static_cast<double>(ok) / segundos : 0; }
};

// Every connection sends one request and reads the answer to the end
// (HTTP/1.0: the server closes); an answer that is not 200 is a failure.
Resultado carga(int porta, const std::string& alvo, int conexoes, double segundos) {
    // Each thread is a closed loop: it opens its next connection only after the previous answer
    // has ended, so at most `conexoes` requests are in flight. The counters are shared by all
    // threads, while sockets and buffers belong to one.
    std::atomic<uint64_t> ok{0}, falhas{0};
    std::atomic<bool> parar{false};
    const std::string pedido =
        "GET " + alvo + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) + "\r\nConnection: close\r\n\r\n";
    std::vector<std::thread> ts;
    for (int i = 0; i < conexoes; ++i) {
        ts.emplace_back([&] {
            asio::io_context ioc;
            const tcp::endpoint ponto(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(porta));
            std::string resposta;
            char buf[65536];
            // The flag is tested only between requests, so a request already under way runs to its
            // end and is still counted.
            while (!parar.load(std::memory_order_relaxed)) {
                boost::system::error_code ec;
                tcp::socket s(ioc);
                s.connect(ponto, ec);
                if (!ec) asio::write(s, asio::buffer(pedido), ec);
                resposta.clear();
                // A failed connect or write leaves ec set and skips this loop. Otherwise it runs
                // until read_some reports an error, the expected one being end of file; n is 0
                // then, so the append adds nothing.
                while (!ec) {
                    const size_t n = s.read_some(asio::buffer(buf), ec);
                    resposta.append(buf, n);
                }
                // End of file means the server closed in order, whereas a reset or refused
                // connection counts as a failure. The 13 characters include the space after 200,
                // and a status line starting with HTTP/1.1 would not match.
                if (ec == asio::error::eof && resposta.compare(0, 13, "HTTP/1.0 200 ") == 0)
                    ok.fetch_add(1, std::memory_order_relaxed);
                else
                    falhas.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(segundos));
    parar = true;
    for (auto& t : ts) t.join();
    Resultado r;
    // Read after the joins, so the time spent finishing the last requests is in the divisor: 20 s
    // of sleep plus 0.5 s of draining divides by 20.5.
    r.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The joins above make every relaxed increment visible here.
    r.ok = ok;
    r.falhas = falhas;
    return r;
}

// The floor: accept, one thread per connection, read the head, fixed answer, close.
class Nu {
public:
    // Port 0 lets the system pick a free port, which porta() reads back. The thread starts in the
    // body, not in the initializer list, because fim_ is declared last and must be initialized
    // before the loop tests it.
    Nu() : a_(ioc_, {asio::ip::make_address_v4("127.0.0.1"), 0}) {
        t_ = std::thread([this] {
            while (!fim_) {
                boost::system::error_code ec;
                tcp::socket s = a_.accept(ec);
                // Tested again after accept because the connection that wakes it may be the
                // destructor's own.
                if (ec || fim_) break;
                // The socket moves into the detached thread, which becomes its only owner and
                // closes it on leaving.
                std::thread([s = std::move(s)]() mutable {
                    boost::system::error_code e;
                    asio::streambuf b;
                    asio::read_until(s, b, "\r\n\r\n", e);
                    // Built once, on first use, and then shared read-only by all connection
                    // threads.
                    static const std::string r =
                        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
                    asio::write(s, asio::buffer(r), e);
                    // Sends the end of stream that the client in carga waits for.
                    s.shutdown(tcp::socket::shutdown_send, e);
                }).detach();
            }
        });
    }
    ~Nu() {
        // The flag must be set before connecting: accept blocks, and this connection exists only
        // to wake it so that the loop sees the flag and join() can return.
        fim_ = true;
        boost::system::error_code ec;
        tcp::socket s(ioc_);
        s.connect(a_.local_endpoint(), ec);
        t_.join();
    }
    int porta() const { return a_.local_endpoint().port(); }

private:
    // Declared before the acceptor, which is built on it and must be destroyed first.
    asio::io_context ioc_;
    tcp::acceptor a_;
    std::thread t_;
    std::atomic<bool> fim_{false};
};

// Python's threaded server on a port the system assigns, serving `pasta`
// (its request log goes to /dev/null). The listen queue is raised from 5 to
// 128 so that connections are not dropped and retried a second later: the
// figure is its serving, not its backlog.
class Python {
public:
    explicit Python(const fs::path& pasta) {
        static const char* const SCRIPT =
            "import functools, http.server, sys\n"
            "class S(http.server.ThreadingHTTPServer):\n"
            "    request_queue_size = 128\n"
            "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
            "s = S(('127.0.0.1', 0), h)\n"
            "print(s.server_address[1], flush=True)\n"
            "s.serve_forever()\n";
        int tubo[2];
        if (::pipe(tubo) != 0) falhar("pipe: " + std::string(std::strerror(errno)));
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        // The write end becomes the child's standard output before both original descriptors are
        // closed; the actions run in the order they were added.
        posix_spawn_file_actions_adddup2(&acoes, tubo[1], 1);
        posix_spawn_file_actions_addclose(&acoes, tubo[0]);
        posix_spawn_file_actions_addclose(&acoes, tubo[1]);
        posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
        const std::string p = pasta.string();
        char* args[] = {const_cast<char*>("python3"), const_cast<char*>("-c"), const_cast<char*>(SCRIPT),
                        const_cast<char*>(p.c_str()), nullptr};
        // Returns the error number itself instead of setting errno, hence strerror(rc) below.
        const int rc = posix_spawnp(&pid_, "python3", &acoes, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&acoes);
        ::close(tubo[1]);
        if (rc != 0) {
            ::close(tubo[0]);
            falhar("python3 não pôde ser executado: " + std::string(std::strerror(rc)));
        }
        // Its first line is the port.
        std::string linha;
        // One deadline covers the whole wait: the remaining time is recomputed on each pass, so
        // output arriving in pieces cannot extend it.
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (linha.find('\n') == std::string::npos) {
            const auto falta =
                std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
            pollfd pf{tubo[0], POLLIN, 0};
            // poll gives 0 on timeout and -1 on error; both leave the loop with whatever was read
            // so far.
            if (falta.count() <= 0 || ::poll(&pf, 1, static_cast<int>(falta.count())) <= 0) break;
            char b[64];
            const ssize_t n = ::read(tubo[0], b, sizeof b);
            // A child that exits early shows up as 0 here, which works only because the parent
            // closed its own copy of the write end.
            if (n <= 0) break;
            linha.append(b, static_cast<size_t>(n));
        }
        ::close(tubo[0]);
        // atoi stops at the newline, so "40123\n" gives 40123; empty or non-numeric output gives 0
        // and takes the failure branch.
        porta_ = std::atoi(linha.c_str());
        if (porta_ <= 0 || porta_ > 65535) {
            // Called explicitly because falhar ends the process through std::exit, which would not
            // run this object's destructor and would leave the child running.
            parar();
            falhar("o servidor de Python não iniciou (saída: \"" + linha + "\")");
        }
    }
    ~Python() { parar(); }
    int porta() const { return porta_; }

private:
    [[noreturn]] static void falhar(const std::string& m) {
        std::fprintf(stderr, "bench_server: %s\n", m.c_str());
        std::exit(2);
    }
    void parar() {
        // Makes a second call harmless, and matters for more than that: kill with pid -1 would
        // signal every process this user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int porta_ = 0;
};

// Sorts its own copy, so the caller's order is kept. The list must not be empty. {3, 1, 2} gives
// 2, and {1, 2, 3, 4} gives 2.5.
double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void mostrar(const char* nome, const Resultado& r, double base) {
    std::printf("%-34s %10.0f req/s  %9llu ok  %6llu falhas  %5.2fx do piso\n", nome, r.rps(),
                static_cast<unsigned long long>(r.ok), static_cast<unsigned long long>(r.falhas),
                base > 0 ? r.rps() / base : 0.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const double segundos = argc > 1 ? std::stod(argv[1]) : 20.0;
    const int conexoes = argc > 2 ? std::stoi(argv[2]) : 64;

    // The process id keeps simultaneous runs in separate folders.
    const fs::path pasta = fs::temp_directory_path() / ("davu_bench_server_" + std::to_string(::getpid()));
    fs::create_directories(pasta / "base");
    {
        // The enclosing block closes the file, and so flushes it, before any server reads it.
        std::ofstream f(pasta / "index.html", std::ios::binary);
        f << "<!DOCTYPE html><title>app</title>" << std::string(12 * 1024, 'x');
    }
    std::vector<int64_t> ep, pr;
    for (int64_t k = 0; k < 200000; ++k) {
        // Ticks are two seconds apart, from 1700000000 to 1700399998. Prices stay within 500000
        // and 510006: k = 1 gives 507919, and k = 2 wraps to 505831.
        ep.push_back(1700000000 + 2 * k);
        pr.push_back(500000 + (k * 7919) % 10007);
    }
    davu::gravar_dvt((pasta / "base" / "R_10.dvt").string(), "R_10", ep, pr, 2);
    ::setenv("DAVU_BASE", (pasta / "base").string().c_str(), 1);
    ::setenv("DAVU_DADOS", (pasta / "dados").string().c_str(), 1);
    ::unsetenv("DAVU_SITE");
    ::unsetenv("DAVU_PORTA");
    // The environment is settled before this call and before the first thread starts, since
    // changing it while another thread reads it is undefined behaviour.
    davu::Servidor srv(davu::inicializar_servidor(pasta.string()), 0);
    std::thread servir([&] { srv.servir(); });

    std::printf("%d conexões, %.0f s por rodada\n", conexoes, segundos);
    // Declared outside the block so that the figure outlives Nu, whose listener is gone before the
    // real server is measured.
    Resultado piso;
    {
        Nu nu;
        piso = carga(nu.porta(), "/", conexoes, segundos);
    }
    mostrar("piso (thread por conexão, fixo)", piso, piso.rps());
    // The server runs in this same process, so it shares the processors with the client threads
    // that load it.
    const Resultado est = carga(srv.porta(), "/index.html", conexoes, segundos);
    mostrar("arquivo estático 12 KiB", est, piso.rps());
    const Resultado ticks =
        carga(srv.porta(), "/api/validador/ticks?sym=R_10&de=1700100000&ate=1700200000", conexoes, segundos);
    mostrar("janela de 400 ticks", ticks, piso.rps());

    // Against Python, 32 connections, alternate rounds.
    constexpr int CONEXOES_PY = 32;
    constexpr int RODADAS = 3;
    std::vector<double> nossos, deles;
    uint64_t falhas_nossas = 0, falhas_deles = 0;
    {
        // Lives for all the rounds and is stopped at the end of the block.
        Python py(pasta);
        for (int r = 0; r < RODADAS; ++r) {
            const Resultado a = carga(srv.porta(), "/index.html", CONEXOES_PY, segundos);
            const Resultado b = carga(py.porta(), "/index.html", CONEXOES_PY, segundos);
            nossos.push_back(a.rps());
            deles.push_back(b.rps());
            // Failures add up over all rounds, whereas the rates are reduced to a median.
            falhas_nossas += a.falhas;
            falhas_deles += b.falhas;
        }
    }
    const double nosso = mediana(nossos), dele = mediana(deles);
    std::printf("arquivo de 12 KiB, %d conexões, mediana de %d rodadas alternadas:\n", CONEXOES_PY, RODADAS);
    std::printf("  %-32s %10.0f req/s  %6llu falhas\n", "nosso servidor", nosso,
                static_cast<unsigned long long>(falhas_nossas));
    std::printf("  %-32s %10.0f req/s  %6llu falhas\n", "Python ThreadingHTTPServer", dele,
                static_cast<unsigned long long>(falhas_deles));
    std::printf("  %-32s %10.1fx  (meta: 20x)\n", "razão", dele > 0 ? nosso / dele : 0.0);
    std::fflush(stdout);

    // The server is stopped first so that its thread can be joined, and the folder it serves is
    // removed only after that.
    srv.parar();
    servir.join();
    std::error_code ec;
    // With the error_code overload, a failed cleanup neither throws nor changes the exit status.
    fs::remove_all(pasta, ec);
    // Only failed requests affect the status: missing the 20x target does not, and failures of the
    // floor appear just in its printed row.
    return est.falhas == 0 && ticks.falhas == 0 && falhas_nossas == 0 && falhas_deles == 0 ? 0 : 1;
}
