#pragma once
// Test helpers: a hub on a free port with a captured log, and a blocking Beast
// WebSocket client (with a receive time-out so a fault fails instead of hanging).
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comum/json.h"
#include "hub/hub.h"
#include "tests/apoio/soquete.h"

namespace teste {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace std::chrono_literals;

// The sanitizer builds run several times slower: a time-out that a test sets
// for a peer that keeps up is stretched by this factor there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int LENTIDAO = 4;
#else
inline constexpr int LENTIDAO = 1;
#endif

inline const std::string CHAVE = "0123456789abcdef0123456789abcdef";
inline const std::string ORIGEM = "http://127.0.0.1:47777";
inline constexpr int PORTA_HTTP = 47777;

// Collects the hub's log lines (written on the hub thread).
class Registro {
public:
    void operator()(const std::string& linha) {
        std::lock_guard<std::mutex> t(m_);
        linhas_.push_back(linha);
    }
    std::vector<std::string> linhas() const {
        std::lock_guard<std::mutex> t(m_);
        return linhas_;
    }
    size_t contar(const std::string& linha) const {
        size_t n = 0;
        for (const auto& l : linhas()) n += l == linha;
        return n;
    }
    // Waits (up to 5 s) until `linha` was logged at least n times.
    bool esperar(const std::string& linha, size_t n = 1) const {
        for (int i = 0; i < 500; ++i) {
            if (contar(linha) >= n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> linhas_;
};

struct TemposTeste {
    std::chrono::milliseconds ping = 20s, pong = 20s, abertura = 10s, fechamento = 10s;
};

// A started hub on a port the system assigns.
struct HubTeste {
    std::shared_ptr<Registro> registro = std::make_shared<Registro>();
    std::unique_ptr<davu::Hub> hub;

    explicit HubTeste(TemposTeste t = {}) {
        auto r = registro;
        hub = std::make_unique<davu::Hub>(
            0, PORTA_HTTP, CHAVE, "0.5.0", [r](const std::string& l) { (*r)(l); }, t.ping, t.pong,
            t.abertura, t.fechamento);
        hub->iniciar();
        hub->pronto.esperar(10s);
    }
    int porta() const { return hub->porta.load(); }
};

using davu::teste::ler_ate_o_fim;
using davu::teste::limitar_espera;

// Blocking client. Every read gives up after 10 s.
class Cliente {
public:
    Cliente(int porta, const std::string& alvo, std::optional<std::string> origem = ORIGEM,
            bool deflate = false) {
        tcp::socket& s = ws_.next_layer();
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(porta)));
        limitar_espera(s, 10s);
        ws_.set_option(websocket::stream_base::decorator([origem](websocket::request_type& req) {
            if (origem) req.set(http::field::origin, *origem);
        }));
        if (deflate) {
            websocket::permessage_deflate pmd;
            pmd.client_enable = true;
            ws_.set_option(pmd);
        }
        ws_.read_message_max(64 * 1024 * 1024);
        ws_.handshake(resposta, "127.0.0.1", alvo);
    }
    static std::unique_ptr<Cliente> tela(int porta) { return std::make_unique<Cliente>(porta, "/tela"); }
    static std::unique_ptr<Cliente> operador(int porta) {
        return std::make_unique<Cliente>(porta, "/operador?chave=" + CHAVE);
    }

    // Next message; throws boost::system::system_error when the connection ends.
    std::string ler() {
        beast::flat_buffer buf;
        ws_.read(buf);
        return beast::buffers_to_string(buf.data());
    }
    davu::Json ler_doc() { return davu::ler_json(ler()); }

    void mandar(const std::string& texto, bool binaria = false) {
        ws_.binary(binaria);
        ws_.write(asio::buffer(texto));
    }
    void mandar_doc(const davu::Json& doc) { mandar(davu::escrever_json(doc)); }

    // Reads until the connection ends and returns the close code and reason received.
    websocket::close_reason fim() {
        try {
            for (int i = 0; i < 100000; ++i) ler();
        } catch (const boost::system::system_error&) {
        }
        return ws_.reason();
    }

    void fechar() {
        boost::system::error_code ec;
        ws_.close(websocket::close_code::normal, ec);
    }

    websocket::stream<tcp::socket>& ws() { return ws_; }
    websocket::response_type resposta;

private:
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_{io_};
};

}  // namespace teste
