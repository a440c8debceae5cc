// Load over 127.0.0.1: 200 screens and one operator exchanging 100,000 messages
// both ways (nothing lost, duplicated or misrouted), and slow screens.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>

#include "cliente_ws.h"

using namespace teste;
using davu::Json;

namespace {

using Ws = websocket::stream<beast::tcp_stream>;
using asio::use_awaitable;

// `buffers`: the socket's receive and send buffer sizes (0: the system's own).
asio::awaitable<std::unique_ptr<Ws>> conectar(int porta, std::string alvo, int buffers = 0) {
    auto ex = co_await asio::this_coro::executor;
    auto ws = std::make_unique<Ws>(ex);
    auto& tcp = beast::get_lowest_layer(*ws);
    tcp.socket().open(tcp::v4());
    if (buffers) {
        tcp.socket().set_option(asio::socket_base::receive_buffer_size(buffers));
        tcp.socket().set_option(asio::socket_base::send_buffer_size(buffers));
    }
    co_await tcp.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(porta)),
                               use_awaitable);
    tcp.socket().set_option(tcp::no_delay(true));
    ws->set_option(websocket::stream_base::decorator(
        [](websocket::request_type& r) { r.set(http::field::origin, ORIGEM); }));
    co_await ws->async_handshake("127.0.0.1", alvo, use_awaitable);
    co_return ws;
}

// Reads one whole message. An ended connection throws out of the co_await, which ends the calling
// coroutine and reaches the handler given to its co_spawn.
asio::awaitable<std::string> ler(Ws& ws) {
    beast::flat_buffer buf;
    co_await ws.async_read(buf, use_awaitable);
    co_return beast::buffers_to_string(buf.data());
}

// The operator's broadcasts {"k": 0.., "p": `carga`}, `n` of them one after another.
asio::awaitable<void> difundir(Ws& op, int n, const std::string& carga) {
    for (int k = 0; k < n; ++k)
        co_await op.async_write(asio::buffer("{\"k\": " + std::to_string(k) + ", \"p\": \"" + carga + "\"}"),
                                use_awaitable);
}

// Reads a screen's broadcasts until `n`, counting them in `recebidas`; one
// lost or out of order fails.
asio::awaitable<void> receber_difusoes(Ws& ws, int& recebidas, int n,
                                       std::function<void(const std::string&)> falhar) {
    while (recebidas < n) {
        Json m = davu::ler_json(co_await ler(ws));
        if (m["k"] != recebidas)
            falhar("difusão perdida ou fora de ordem: " + davu::escrever_json(m).substr(0, 60) + " em " +
                   std::to_string(recebidas));
        ++recebidas;
    }
}

// What an exception of a coroutine said.
std::string porque(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
    }
    return "?";
}

// How the peer closed a stream, if it did.
std::string fechamento(const Ws& ws) {
    return std::to_string(ws.reason().code) + " " + std::string(ws.reason().reason.data(), ws.reason().reason.size());
}

// Keeps the calling coroutine, and the connections it holds, until the loop stops.
asio::awaitable<void> segurar(asio::io_context& io) {
    asio::steady_timer espera(io, std::chrono::hours(1));
    boost::system::error_code ec;
    co_await espera.async_wait(asio::redirect_error(use_awaitable, ec));
}

// Runs the client side on its own loop and thread; fails the test on error or
// when it takes longer than `limite`.
void rodar(asio::io_context& io, std::chrono::seconds limite) {
    // One thread runs the whole loop, so the coroutines never run in parallel and the tests'
    // counters need no lock.
    std::thread fio([&] { io.run(); });
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (!io.stopped() && std::chrono::steady_clock::now() < fim) std::this_thread::sleep_for(10ms);
    // Read before the stop() below, after which stopped() would be true even for a run that hit
    // the time limit.
    const bool parou = io.stopped();
    io.stop();
    // After the join no coroutine is running, so the caller can read the counters and may destroy
    // what the coroutines captured by reference.
    fio.join();
    // A failed ASSERT returns only from this helper; the calling test still goes on to its own
    // checks, which show how far the clients got.
    ASSERT_TRUE(parou) << "clients did not finish in time";
}

}  // namespace

TEST(Carga, DuzentasTelasEUmOperadorSemPerdaNemTroca) {
    HubTeste h;
    constexpr int TELAS = 200, COMANDOS = 250, EVENTOS = 250, DIFUSOES = 20;
    asio::io_context io;
    std::string erro;
    int64_t recebidos_op = 0;
    std::vector<int> proximo_rid(TELAS + 1, 0);
    std::vector<int> prox_evento(TELAS + 1, 0), prox_difusao(TELAS + 1, 0);
    int telas_completas = 0;
    bool op_completo = false;
    auto falhar = [&](const std::string& e) {
        if (erro.empty()) erro = e;
        io.stop();
    };
    auto terminou = [&] {
        if (op_completo && telas_completas == TELAS) io.stop();
    };

    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        auto op = co_await conectar(h.porta(), "/operador?chave=" + CHAVE);
        std::vector<std::unique_ptr<Ws>> telas(TELAS + 1);
        for (int i = 1; i <= TELAS; ++i) {
            telas[i] = co_await conectar(h.porta(), "/tela");
            if (Json s = davu::ler_json(co_await ler(*telas[i])); s["operador"] != true) falhar("status");
            if (Json p = davu::ler_json(co_await ler(*op)); p["de"] != i) falhar("pedido de estado");
        }
        // Each screen: sends its commands, and reads its events and the broadcasts.
        for (int i = 1; i <= TELAS; ++i) {
            Ws* ws = telas[i].get();
            asio::co_spawn(io, [&, ws, i]() -> asio::awaitable<void> {
                for (int j = 0; j < COMANDOS; ++j)
                    co_await ws->async_write(asio::buffer("{\"cmd\": \"c\", \"rid\": " + std::to_string(j) + "}"), use_awaitable);
            }, [&](std::exception_ptr e) { if (e) falhar("tela escreve"); });
            asio::co_spawn(io, [&, ws, i]() -> asio::awaitable<void> {
                while (prox_evento[i] < EVENTOS || prox_difusao[i] < DIFUSOES) {
                    Json m = davu::ler_json(co_await ler(*ws));
                    if (m.contains("para")) falhar("para repassado");
                    if (m["ev"] == "e") {
                        if (m["t"] != i || m["j"] != prox_evento[i]) falhar("evento trocado ou fora de ordem");
                        ++prox_evento[i];
                    } else if (m["ev"] == "b") {
                        if (m["k"] != prox_difusao[i]) falhar("difusão fora de ordem");
                        ++prox_difusao[i];
                    } else {
                        falhar("mensagem inesperada: " + davu::escrever_json(m));
                    }
                }
                ++telas_completas;
                terminou();
            }, [&](std::exception_ptr e) { if (e) falhar("tela lê"); });
        }
        // Operator: reads every command, and sends events to single screens and to all.
        Ws* o = op.get();
        asio::co_spawn(io, [&, o]() -> asio::awaitable<void> {
            while (recebidos_op < int64_t(TELAS) * COMANDOS) {
                Json m = davu::ler_json(co_await ler(*o));
                const int de = m["de"].get<int>();
                if (de < 1 || de > TELAS || m["rid"] != proximo_rid[de]) falhar("comando perdido, repetido ou trocado");
                ++proximo_rid[de];
                ++recebidos_op;
            }
            op_completo = true;
            terminou();
        }, [&](std::exception_ptr e) { if (e) falhar("operador lê"); });
        int k = 0;
        for (int j = 0; j < EVENTOS; ++j) {
            for (int i = 1; i <= TELAS; ++i) {
                const std::string ev = "{\"ev\": \"e\", \"para\": " + std::to_string(i) + ", \"t\": " + std::to_string(i) +
                                       ", \"j\": " + std::to_string(j) + "}";
                co_await o->async_write(asio::buffer(ev), use_awaitable);
            }
            if (j % (EVENTOS / DIFUSOES) == 0 && k < DIFUSOES)
                co_await o->async_write(asio::buffer("{\"ev\": \"b\", \"k\": " + std::to_string(k++) + "}"), use_awaitable);
        }
        while (k < DIFUSOES)
            co_await o->async_write(asio::buffer("{\"ev\": \"b\", \"k\": " + std::to_string(k++) + "}"), use_awaitable);
        // Keep the connections until every reader is done.
        co_await segurar(io);
    }, [&](std::exception_ptr e) { if (e) falhar("cliente"); });

    rodar(io, std::chrono::seconds(50));
    EXPECT_EQ(erro, "");
    EXPECT_EQ(recebidos_op, int64_t(TELAS) * COMANDOS);
    EXPECT_EQ(telas_completas, TELAS);
}

// Broadcasts while one screen stops reading: the other screens keep receiving;
// a screen that resumes loses nothing, one that stays silent is dropped (1011).
TEST(Carga, TelaLentaNaoSeguraAsOutras) {
    TemposTeste tempos;
    // Pings queue behind megabytes of data on the busy sockets: leave room for them.
    tempos.ping = 400ms;
    tempos.pong = 1500ms * LENTIDAO;
    tempos.fechamento = 300ms;
    HubTeste h(tempos);
    constexpr int RAPIDAS = 20, DIFUSOES = 3000;
    const std::string carga(2000, 'x');
    asio::io_context io;
    std::string erro;
    std::vector<int> recebidas(RAPIDAS, 0);
    int rapidas_completas = 0;
    bool muda_fechada = false;
    websocket::close_reason motivo_muda;
    const Ws* operador = nullptr;
    auto falhar = [&](const std::string& e) {
        if (erro.empty()) erro = e;
        io.stop();
    };
    auto terminou = [&] {
        if (rapidas_completas == RAPIDAS && muda_fechada) io.stop();
    };

    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        // Bounded socket buffers: a ping, or the pong to it, then waits behind at
        // most that much data, so the compressed ping cycle measures how promptly
        // a peer reads, not how deep loopback's buffers grow on a starved machine.
        auto op = co_await conectar(h.porta(), "/operador?chave=" + CHAVE, 65536);
        auto muda = co_await conectar(h.porta(), "/tela", 4096);
        co_await ler(*muda);
        co_await ler(*op);
        std::vector<std::unique_ptr<Ws>> rapidas;
        for (int i = 0; i < RAPIDAS; ++i) {
            rapidas.push_back(co_await conectar(h.porta(), "/tela", 65536));
            co_await ler(*rapidas.back());
            co_await ler(*op);
        }
        for (int i = 0; i < RAPIDAS; ++i) {
            Ws* ws = rapidas[i].get();
            asio::co_spawn(io, [&, ws, i]() -> asio::awaitable<void> {
                co_await receber_difusoes(*ws, recebidas[i], DIFUSOES, falhar);
                ++rapidas_completas;
                terminou();
            }, [&, ws](std::exception_ptr e) {
                if (e) falhar("rápida lê: " + porque(e) + " (fechamento " + fechamento(*ws) + ")");
            });
        }
        // The operator keeps reading, so that it answers pings.
        Ws* o = op.get();
        asio::co_spawn(io, [o]() -> asio::awaitable<void> {
            for (;;) co_await ler(*o);
        }, asio::detached);
        // The silent screen reads nothing (not even pings) until the others are done.
        Ws* m = muda.get();
        asio::co_spawn(io, [&, m]() -> asio::awaitable<void> {
            asio::steady_timer t(io);
            while (rapidas_completas < RAPIDAS) {
                t.expires_after(20ms);
                co_await t.async_wait(use_awaitable);
            }
            boost::system::error_code ec;
            for (;;) {
                beast::flat_buffer buf;
                co_await m->async_read(buf, asio::redirect_error(use_awaitable, ec));
                if (ec) break;
            }
            motivo_muda = m->reason();
            muda_fechada = true;
            terminou();
        }, asio::detached);
        operador = op.get();
        co_await difundir(*op, DIFUSOES, carga);
        co_await segurar(io);
    }, [&](std::exception_ptr e) {
        if (e) falhar("cliente: " + porque(e) + (operador ? " (operador: fechamento " + fechamento(*operador) + ")" : ""));
    });

    rodar(io, std::chrono::seconds(40));
    EXPECT_EQ(erro, "");
    EXPECT_EQ(rapidas_completas, RAPIDAS);
    EXPECT_TRUE(muda_fechada);
    // The close frame may be lost when the hub drops the stalled socket; when it
    // arrives it says why.
    if (motivo_muda.code != websocket::close_code::none) {
        EXPECT_EQ(motivo_muda.code, 1011);
    }
}

TEST(Carga, TelaQuePausaNaoPerdeNada) {
    HubTeste h;
    constexpr int TELAS = 5, DIFUSOES = 4000;
    const std::string carga(3000, 'y');
    asio::io_context io;
    std::string erro;
    std::vector<int> recebidas(TELAS, 0);
    int completas = 0;
    auto falhar = [&](const std::string& e) {
        if (erro.empty()) erro = e;
        io.stop();
    };
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        auto op = co_await conectar(h.porta(), "/operador?chave=" + CHAVE);
        std::vector<std::unique_ptr<Ws>> telas;
        for (int i = 0; i < TELAS; ++i) {
            telas.push_back(co_await conectar(h.porta(), "/tela", i == 0 ? 4096 : 0));
            co_await ler(*telas.back());
            co_await ler(*op);
        }
        for (int i = 0; i < TELAS; ++i) {
            Ws* ws = telas[i].get();
            asio::co_spawn(io, [&, ws, i]() -> asio::awaitable<void> {
                if (i == 0) {  // stops reading for a while, well past the outgoing limit
                    asio::steady_timer t(io, 1500ms);
                    co_await t.async_wait(use_awaitable);
                }
                co_await receber_difusoes(*ws, recebidas[i], DIFUSOES, falhar);
                if (++completas == TELAS) io.stop();
            }, [&](std::exception_ptr e) { if (e) falhar("tela lê"); });
        }
        co_await difundir(*op, DIFUSOES, carga);
        co_await segurar(io);
    }, [&](std::exception_ptr e) { if (e) falhar("cliente"); });

    rodar(io, std::chrono::seconds(40));
    EXPECT_EQ(erro, "");
    EXPECT_EQ(completas, TELAS);
}
