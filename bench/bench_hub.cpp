// Hub relay throughput and latency over 127.0.0.1: 200 screens and one operator.
// Prints relayed messages per second and the 99th-percentile relay latency for
// commands (screen -> operator), events to one screen and broadcasts, against a
// baseline measured in the same run: a bare Beast echo server with the same
// clients (one hop per message, no JSON, no admission).
//
// Usage: bench_hub [screens=200] [messages per screen and direction=500]
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hub/hub.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using asio::use_awaitable;
using Ws = websocket::stream<beast::tcp_stream>;
using Relogio = std::chrono::steady_clock;

namespace {

const std::string CHAVE = "0123456789abcdef0123456789abcdef";

// Sender and receiver run in this one process and read the same clock, so a difference of two
// readings is a latency without any clock synchronisation.
int64_t agora_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Relogio::now().time_since_epoch()).count();
}

// The send time travels as the value of "t"; parsed back without a JSON reader.
int64_t tempo_de(const std::string& m) {
    // The pattern is five characters long, so i + 5 is the first digit, and from_chars stops at
    // the comma or brace after the number. The relayed text must keep the key with exactly one
    // space: without a match the result is 0 and the latency would be the whole clock reading.
    const auto i = m.find("\"t\": ");
    int64_t t = 0;
    if (i != std::string::npos) std::from_chars(m.data() + i + 5, m.data() + m.size(), t);
    return t;
}

// The stream lives on the heap, so the raw pointers handed to the coroutines below stay valid when
// the vector that owns it grows. alvo is taken by value because the coroutine's frame must own it
// across suspensions. A failed connect or handshake throws out of the co_await.
asio::awaitable<std::unique_ptr<Ws>> conectar(int porta, std::string alvo) {
    auto ex = co_await asio::this_coro::executor;
    auto ws = std::make_unique<Ws>(ex);
    co_await beast::get_lowest_layer(*ws).async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(porta)), use_awaitable);
    // Without this, small frames could wait for the acknowledgement of earlier ones, and that wait
    // would be measured as relay latency.
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
    // The origin names port 47777, the same number main passes to the Hub constructor.
    ws->set_option(websocket::stream_base::decorator(
        [](websocket::request_type& r) { r.set(beast::http::field::origin, "http://127.0.0.1:47777"); }));
    co_await ws->async_handshake("127.0.0.1", alvo, use_awaitable);
    co_return ws;
}

// A new buffer per call, so the returned string holds exactly one whole message and nothing of the
// one before.
asio::awaitable<std::string> ler(Ws& ws) {
    beast::flat_buffer b;
    co_await ws.async_read(b, use_awaitable);
    co_return beast::buffers_to_string(b.data());
}

// One row of the result tables: a count and a duration for the rate, and one latency sample in
// nanoseconds per message received. Asking for the percentile reorders the samples, so their
// arrival order is lost afterwards.
struct Medida {
    explicit Medida(const char* n) : nome(n) {}
    const char* nome;
    int64_t mensagens = 0;
    double segundos = 0;
    std::vector<int64_t> latencias;

    double por_segundo() const { return segundos > 0 ? double(mensagens) / segundos : 0; }
    double p99_us() {
        if (latencias.empty()) return 0;
        // Zero-based rank of the percentile: 10000 samples give k = 9900. nth_element places just
        // that element, which is cheaper than a full sort. The division below turns nanoseconds
        // into microseconds.
        const size_t k = std::min(latencias.size() - 1, latencias.size() * 99 / 100);
        std::nth_element(latencias.begin(), latencias.begin() + long(k), latencias.end());
        return double(latencias[k]) / 1000.0;
    }
};

// Runs the client coroutine on a loop of its own until it finishes.
template <class F>
void rodar(F corpo) {
    asio::io_context io;
    // An exception from the body is rethrown inside the completion handler and so leaves io.run()
    // towards the caller. corpo is a local of this function and outlives the run, so the captures
    // its coroutine reads stay valid.
    asio::co_spawn(io, corpo(io), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
    io.run();
}

// Waits until `contador` reaches `alvo`.
asio::awaitable<void> esperar(const int64_t& contador, int64_t alvo) {
    // The counter is changed by reader coroutines on the same single-threaded loop, so it needs no
    // atomic. Each wait hands the loop back to them; without it the count could not move. The
    // polling step may add about a millisecond to a phase's time.
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (contador < alvo) {
        t.expires_after(std::chrono::milliseconds(1));
        co_await t.async_wait(use_awaitable);
    }
}

// Each hub round trip yields two samples, one per direction, hence 10000; the echo baseline sends
// twice as many messages to collect the same number.
constexpr int IDAS_E_VOLTAS = 5000;

// Runs all hub measurements over one set of connections, first one message at a time, then three
// bulk phases. The order matters: the one-at-a-time part reads the sockets directly, so it must be
// over before the permanent readers start, as a stream takes only one read at a time.
void medir_hub(int porta, int n_telas, int n_msgs, Medida& lat, Medida& cmd, Medida& um, Medida& todos) {
    rodar([&](asio::io_context& io) -> asio::awaitable<void> {
        auto op = co_await conectar(porta, "/operador?chave=" + CHAVE);
        std::vector<std::unique_ptr<Ws>> telas;
        for (int i = 0; i < n_telas; ++i) {
            telas.push_back(co_await conectar(porta, "/tela"));
            // Takes one message from the new screen and one from the operator after each connect.
            // Left in the queues, they would be taken for the first timed answers.
            co_await ler(*telas.back());
            co_await ler(*op);
        }
        // Unloaded latency: one message at a time, screen 1 -> operator -> screen 1.
        for (int j = 0; j < IDAS_E_VOLTAS; ++j) {
            co_await telas[0]->async_write(asio::buffer("{\"cmd\": \"p\", \"t\": " + std::to_string(agora_ns()) + "}"),
                                           use_awaitable);
            lat.latencias.push_back(agora_ns() - tempo_de(co_await ler(*op)));
            // Relies on the first screen connected being number 1, as the answer is awaited on
            // telas[0].
            co_await op->async_write(asio::buffer("{\"ev\": \"p\", \"para\": 1, \"t\": " + std::to_string(agora_ns()) + "}"),
                                     use_awaitable);
            lat.latencias.push_back(agora_ns() - tempo_de(co_await ler(*telas[0])));
        }
        lat.mensagens = 2 * IDAS_E_VOLTAS;
        int64_t recebidas = 0;
        // The readers store samples through this pointer. It is moved on only after the phase's
        // full count has arrived, so no late sample lands in the next row.
        Medida* fase = &cmd;
        // Readers stay up for every phase and note the latency of what they get.
        for (auto& t : telas) {
            Ws* ws = t.get();
            // ws is copied because the loop variable changes; the rest is captured by reference
            // and lives in this coroutine's frame. co_spawn keeps the lambda itself alive while
            // its coroutine runs.
            asio::co_spawn(io, [&, ws]() -> asio::awaitable<void> {
                for (;;) {
                    const std::string m = co_await ler(*ws);
                    fase->latencias.push_back(agora_ns() - tempo_de(m));
                    ++recebidas;
                }
            }, asio::detached);
        }
        Ws* o = op.get();
        asio::co_spawn(io, [&, o]() -> asio::awaitable<void> {
            for (;;) {
                const std::string m = co_await ler(*o);
                fase->latencias.push_back(agora_ns() - tempo_de(m));
                ++recebidas;
            }
        }, asio::detached);

        // Commands: every screen sends n_msgs, all at once.
        auto ini = Relogio::now();
        // The senders interleave on one loop. Each awaits its own write before the next, which
        // keeps to the single outstanding write a stream allows, while that stream's reader runs
        // alongside.
        for (auto& t : telas) {
            Ws* ws = t.get();
            asio::co_spawn(io, [ws, n_msgs]() -> asio::awaitable<void> {
                for (int j = 0; j < n_msgs; ++j)
                    co_await ws->async_write(
                        asio::buffer("{\"cmd\": \"c\", \"rid\": " + std::to_string(j) + ", \"t\": " + std::to_string(agora_ns()) + "}"),
                        use_awaitable);
            }, asio::detached);
        }
        // Widened before multiplying, so large arguments cannot overflow int. The defaults give
        // 200 * 500 = 100000, and the next phase expects the same total.
        int64_t total = int64_t(n_telas) * n_msgs;
        co_await esperar(recebidas, total);
        cmd.mensagens = total;
        cmd.segundos = std::chrono::duration<double>(Relogio::now() - ini).count();

        // Events to one screen each.
        recebidas = 0;
        fase = &um;
        ini = Relogio::now();
        // The outer loop runs over the messages, so the events go round the screens, 1 to n_telas,
        // instead of flooding one at a time. A single coroutine does the writing, one frame after
        // the other.
        for (int j = 0; j < n_msgs; ++j)
            for (int i = 1; i <= n_telas; ++i)
                co_await o->async_write(asio::buffer("{\"ev\": \"e\", \"para\": " + std::to_string(i) + ", \"t\": " +
                                                     std::to_string(agora_ns()) + "}"),
                                        use_awaitable);
        co_await esperar(recebidas, total);
        um.mensagens = total;
        um.segundos = std::chrono::duration<double>(Relogio::now() - ini).count();

        // Broadcasts: each one is n_telas deliveries.
        recebidas = 0;
        fase = &todos;
        // A fifth of the messages, as each is multiplied by the screens: 500 / 5 = 100 broadcasts
        // make 20000 deliveries. Below 5 messages one broadcast still goes out.
        const int n_difusoes = std::max(1, n_msgs / 5);
        ini = Relogio::now();
        for (int k = 0; k < n_difusoes; ++k)
            co_await o->async_write(asio::buffer("{\"ev\": \"b\", \"t\": " + std::to_string(agora_ns()) + "}"), use_awaitable);
        co_await esperar(recebidas, int64_t(n_difusoes) * n_telas);
        todos.mensagens = int64_t(n_difusoes) * n_telas;
        todos.segundos = std::chrono::duration<double>(Relogio::now() - ini).count();
        // The readers loop without end, so the loop would never run dry. Stopping it lets rodar
        // return, and no reader is resumed after this frame's variables are gone.
        io.stop();
    });
}

// Baseline: a bare Beast server on its own thread that echoes every message.
void medir_eco(int n_telas, int n_msgs, Medida& lat, Medida& eco) {
    asio::io_context io_srv;
    tcp::acceptor escuta(io_srv, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // Port 0 above lets the system choose; the number is read here, before the server thread
    // starts using the acceptor.
    const int porta = escuta.local_endpoint().port();
    asio::co_spawn(io_srv, [&]() -> asio::awaitable<void> {
        for (;;) {
            tcp::socket s = co_await escuta.async_accept(use_awaitable);
            s.set_option(tcp::no_delay(true));
            // Each session owns its socket. When the client goes away, the read throws, the
            // coroutine ends and detached drops the exception, so the other sessions carry on.
            asio::co_spawn(io_srv, [s = std::move(s)]() mutable -> asio::awaitable<void> {
                Ws ws(std::move(s));
                co_await ws.async_accept(use_awaitable);
                for (;;) {
                    beast::flat_buffer b;
                    co_await ws.async_read(b, use_awaitable);
                    // Answers with the frame type received, text for text and binary for binary.
                    ws.text(ws.got_text());
                    co_await ws.async_write(b.data(), use_awaitable);
                }
            }, asio::detached);
        }
    }, asio::detached);
    // The server gets a thread of its own, so its work does not take turns with the clients on
    // their loop.
    std::thread srv([&] { io_srv.run(); });

    rodar([&](asio::io_context& io) -> asio::awaitable<void> {
        std::vector<std::unique_ptr<Ws>> cli;
        for (int i = 0; i < n_telas; ++i) cli.push_back(co_await conectar(porta, "/"));
        // Each message returns to its sender and gives one sample, so twice the round trips match
        // the hub's sample count.
        for (int j = 0; j < 2 * IDAS_E_VOLTAS; ++j) {
            co_await cli[0]->async_write(asio::buffer("{\"cmd\": \"p\", \"t\": " + std::to_string(agora_ns()) + "}"),
                                         use_awaitable);
            lat.latencias.push_back(agora_ns() - tempo_de(co_await ler(*cli[0])));
        }
        lat.mensagens = 2 * IDAS_E_VOLTAS;
        int64_t recebidas = 0;
        const auto ini = Relogio::now();
        for (auto& c : cli) {
            Ws* ws = c.get();
            // Reader and writer of a client run together; answers are taken in while later
            // messages are still being sent.
            asio::co_spawn(io, [&, ws]() -> asio::awaitable<void> {
                for (;;) {
                    const std::string m = co_await ler(*ws);
                    eco.latencias.push_back(agora_ns() - tempo_de(m));
                    ++recebidas;
                }
            }, asio::detached);
            asio::co_spawn(io, [ws, n_msgs]() -> asio::awaitable<void> {
                for (int j = 0; j < n_msgs; ++j)
                    co_await ws->async_write(
                        asio::buffer("{\"cmd\": \"c\", \"rid\": " + std::to_string(j) + ", \"t\": " + std::to_string(agora_ns()) + "}"),
                        use_awaitable);
            }, asio::detached);
        }
        co_await esperar(recebidas, int64_t(n_telas) * n_msgs);
        eco.mensagens = int64_t(n_telas) * n_msgs;
        eco.segundos = std::chrono::duration<double>(Relogio::now() - ini).count();
        io.stop();
    });
    // The accept loop never ends by itself, so the loop is stopped first. The join must come
    // before the acceptor and io_srv are destroyed, as the thread uses both.
    io_srv.stop();
    srv.join();
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and becomes 1; the latency phases need at least one
    // screen.
    const int n_telas = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int n_msgs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;

    davu::Hub hub(0, 47777, CHAVE, "0.5.0", [](const std::string&) {});
    hub.iniciar();
    // Starting can fail in two ways, by not reporting within 10 s or by reporting with an error
    // text. The port is read from the hub only after this check.
    if (!hub.pronto.esperar(std::chrono::seconds(10)) || !hub.erro.empty()) {
        std::fprintf(stderr, "hub não iniciou: %s\n", hub.erro.c_str());
        return 1;
    }

    Medida lat_eco("baseline: bare Beast echo"), eco("baseline: bare Beast echo");
    Medida lat("hub relay, one at a time"), cmd("commands, screen -> operator"), um("events, operator -> one screen"),
        todos("broadcasts, operator -> all");
    medir_eco(n_telas, n_msgs, lat_eco, eco);
    medir_hub(hub.porta.load(), n_telas, n_msgs, lat, cmd, um, todos);

    std::printf("%d screens connected, one operator\n\n", n_telas);
    std::printf("Latency, one message in flight (%d messages)\n", 2 * IDAS_E_VOLTAS);
    std::printf("  %-34s %12s %12s\n", "", "p99 (us)", "vs base");
    // The one-at-a-time row is compared with the echo's own one-at-a-time run, the bulk rows with
    // its bulk rate. A zero base prints 0.00 instead of dividing by zero.
    const double base_lat = lat_eco.p99_us();
    for (Medida* m : {&lat_eco, &lat})
        std::printf("  %-34s %12.1f %12.2f\n", m->nome, m->p99_us(), base_lat > 0 ? m->p99_us() / base_lat : 0.0);

    std::printf("\nThroughput, everything sent at once (%d messages per screen and direction)\n", n_msgs);
    std::printf("  %-34s %10s %10s %8s %18s\n", "", "messages", "msg/s", "vs base", "p99 queued (us)");
    const double base = eco.por_segundo();
    for (Medida* m : {&eco, &cmd, &um, &todos})
        std::printf("  %-34s %10lld %10.0f %8.2f %18.1f\n", m->nome, static_cast<long long>(m->mensagens),
                    m->por_segundo(), base > 0 ? m->por_segundo() / base : 0.0, m->p99_us());
    // All messages over all seconds, so a longer phase weighs more than in a mean of the three
    // rates. With the defaults that is 100000 + 100000 + 20000 = 220000 messages.
    const int64_t total = cmd.mensagens + um.mensagens + todos.mensagens;
    const double seg = cmd.segundos + um.segundos + todos.segundos;
    std::printf("  %-34s %10lld %10.0f\n", "hub, all relayed", static_cast<long long>(total), seg > 0 ? total / seg : 0.0);
    return 0;
}
