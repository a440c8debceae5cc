// Load on the local HTTP server: 64 connections held for a while on a static
// file and on the tick route, against a bare thread-per-connection listener
// answering a fixed text (the floor of accept + thread + close).
//
//   bench_server [seconds per run, default 20] [connections, default 64]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "server/configuracao.h"
#include "server/servidor.h"
#include "validador/compactar_base.h"

namespace asio = boost::asio;
using asio::ip::tcp;
namespace fs = std::filesystem;

namespace {

// Totals of one run; the rate counts only successful answers, so failures lower it.
struct Resultado {
    uint64_t ok = 0, falhas = 0;
    double segundos = 0;
    double rps() const { return segundos > 0 ? static_cast<double>(ok) / segundos : 0; }
};

// Every connection sends one request and reads the answer to the end
// (HTTP/1.0: the server closes); an answer that is not 200 is a failure.
Resultado carga(int porta, const std::string& alvo, int conexoes, double segundos) {
    std::atomic<uint64_t> ok{0}, falhas{0};
    std::atomic<bool> parar{false};
    const std::string pedido =
        "GET " + alvo + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) + "\r\nConnection: close\r\n\r\n";
    std::vector<std::thread> ts;
    for (int i = 0; i < conexoes; ++i) {
        // Capturing by reference works because all threads are joined before this function
        // returns. Each has its own io_context, so they share nothing but the flag and the two
        // counters.
        ts.emplace_back([&] {
            asio::io_context ioc;
            const tcp::endpoint ponto(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(porta));
            std::string resposta;
            char buf[65536];
            while (!parar.load(std::memory_order_relaxed)) {
                boost::system::error_code ec;
                tcp::socket s(ioc);
                s.connect(ponto, ec);
                if (!ec) asio::write(s, asio::buffer(pedido), ec);
                resposta.clear();
                while (!ec) {
                    // The final call may return 0 bytes together with the error that ends the
                    // loop; appending nothing is harmless.
                    const size_t n = s.read_some(asio::buffer(buf), ec);
                    resposta.append(buf, n);
                }
                // Success needs both a clean end of stream and the first 13 characters exactly as
                // written, so an HTTP/1.1 status line counts as a failure. A refused connection or
                // a failed write arrives here with another error and counts as one too.
                if (ec == asio::error::eof && resposta.compare(0, 13, "HTTP/1.0 200 ") == 0)
                    ok.fetch_add(1, std::memory_order_relaxed);
                else
                    falhas.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(segundos));
    // Threads see the flag only between requests, so those in flight are finished and counted. The
    // time is taken after the joins and covers them as well, and the joins make the relaxed
    // counters final.
    parar = true;
    for (auto& t : ts) t.join();
    Resultado r;
    r.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.ok = ok;
    r.falhas = falhas;
    return r;
}

// The floor: accept, one thread per connection, read the head, fixed answer, close.
class Nu {
public:
    // Port 0 lets the system choose one. The thread starts in the constructor's body, when all
    // members exist, including fim_, which is declared after it.
    Nu() : a_(ioc_, {asio::ip::make_address_v4("127.0.0.1"), 0}) {
        t_ = std::thread([this] {
            while (!fim_) {
                boost::system::error_code ec;
                tcp::socket s = a_.accept(ec);
                if (ec || fim_) break;
                // The socket is moved into a thread that nobody joins, so a slow client does not
                // hold up the next accept. Errors end in e and go unreported here; the client side
                // counts them.
                std::thread([s = std::move(s)]() mutable {
                    boost::system::error_code e;
                    asio::streambuf b;
                    asio::read_until(s, b, "\r\n\r\n", e);
                    static const std::string r =
                        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
                    asio::write(s, asio::buffer(r), e);
                    // Ends the sending side, which gives the reader in carga the end of stream it
                    // requires.
                    s.shutdown(tcp::socket::shutdown_send, e);
                }).detach();
            }
        });
    }
    // The accept call blocks, so the flag alone would not be noticed. The flag is set first and a
    // connection then wakes the thread, which sees it and leaves; in the opposite order it could
    // serve that connection and block again.
    ~Nu() {
        fim_ = true;
        boost::system::error_code ec;
        tcp::socket s(ioc_);
        s.connect(a_.local_endpoint(), ec);
        t_.join();
    }
    int porta() const { return a_.local_endpoint().port(); }

private:
    asio::io_context ioc_;
    tcp::acceptor a_;
    std::thread t_;
    std::atomic<bool> fim_{false};
};

void mostrar(const char* nome, const Resultado& r, double base) {
    std::printf("%-34s %10.0f req/s  %9llu ok  %6llu falhas  %5.2fx do piso\n", nome, r.rps(),
                static_cast<unsigned long long>(r.ok), static_cast<unsigned long long>(r.falhas),
                base > 0 ? r.rps() / base : 0.0);
    // Shows each row as soon as its run ends, even when the output is a pipe.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const double segundos = argc > 1 ? std::stod(argv[1]) : 20.0;
    const int conexoes = argc > 2 ? std::stoi(argv[2]) : 64;

    // The process id keeps simultaneous runs out of each other's folder.
    const fs::path pasta = fs::temp_directory_path() / ("davu_bench_server_" + std::to_string(::getpid()));
    fs::create_directories(pasta / "base");
    {
        std::ofstream f(pasta / "index.html", std::ios::binary);
        f << "<!DOCTYPE html><title>app</title>" << std::string(12 * 1024, 'x');
    }
    std::vector<int64_t> ep, pr;
    // Ticks 2 s apart, from 1700000000 to 1700399998, so the window requested below lies wholly
    // inside. Prices vary between 500000 and 510006 without random numbers.
    for (int64_t k = 0; k < 200000; ++k) {
        ep.push_back(1700000000 + 2 * k);
        pr.push_back(500000 + (k * 7919) % 10007);
    }
    davu::gravar_dvt((pasta / "base" / "R_10.dvt").string(), "R_10", ep, pr, 2);
    ::setenv("DAVU_BASE", (pasta / "base").string().c_str(), 1);
    ::setenv("DAVU_DADOS", (pasta / "dados").string().c_str(), 1);
    ::unsetenv("DAVU_SITE");
    ::unsetenv("DAVU_PORTA");
    // Comes after the files and variables are in place and before main starts a thread, since
    // changing the environment while other threads read it is a data race.
    davu::inicializar_servidor(pasta.string());
    davu::Servidor srv(0);
    std::thread servir([&] { srv.servir(); });

    std::printf("%d conexões, %.0f s por rodada\n", conexoes, segundos);
    Resultado piso;
    {
        // The inner scope ends the bare listener before the real server is loaded, so its accept
        // thread does not compete.
        Nu nu;
        piso = carga(nu.porta(), "/", conexoes, segundos);
    }
    mostrar("piso (thread por conexão, fixo)", piso, piso.rps());
    const Resultado est = carga(srv.porta(), "/index.html", conexoes, segundos);
    mostrar("arquivo estático 12 KiB", est, piso.rps());
    const Resultado ticks =
        carga(srv.porta(), "/api/validador/ticks?sym=R_10&de=1700100000&ate=1700200000", conexoes, segundos);
    mostrar("janela de 400 ticks", ticks, piso.rps());

    // The serving thread has to be told to stop before it is joined, and joined before srv is
    // destroyed.
    srv.parar();
    servir.join();
    std::error_code ec;
    fs::remove_all(pasta, ec);
    // The exit status reflects the two server runs only; failures of the bare listener are printed
    // but do not count.
    return est.falhas == 0 && ticks.falhas == 0 ? 0 : 1;
}
