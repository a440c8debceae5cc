#pragma once
// One WebSocket connection of the hub, over Beast, with what Beast leaves to us:
// the opening handshake read by hand (raw target, Origin, per-message deflate
// answered for the usual browser offers), a ping/pong keep-alive that fails a
// silent peer with 1011, one serialised writer with the outgoing limit, a reader
// that buffers a bounded number of unread messages, and bounded closing.
//
// Everything runs on one strand-free event loop (the hub's thread).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "hub/fluxo_ws.h"

namespace davu {

namespace asio = boost::asio;
namespace beast = boost::beast;

struct TemposWs {
    std::chrono::milliseconds intervalo_ping{20000};
    std::chrono::milliseconds espera_pong{20000};
    std::chrono::milliseconds espera_abertura{10000};
    std::chrono::milliseconds espera_fechamento{10000};
};

inline constexpr std::size_t MENSAGEM_MAX = 8388608;  // larger: 1009
inline constexpr std::size_t ENTRADA_MAX = 16;        // unread messages held
inline constexpr std::size_t SAIDA_MAX = 32768;       // bytes queued before a send waits
inline constexpr int JANELA_DEFLATE = 12;
inline constexpr int MEMORIA_DEFLATE = 5;

struct MensagemWs {
    std::string dados;
    bool binaria = false;
};

class ConexaoWs : public std::enable_shared_from_this<ConexaoWs> {
public:
    ConexaoWs(asio::ip::tcp::socket socket, const TemposWs& tempos);
    ConexaoWs(const ConexaoWs&) = delete;
    ConexaoWs& operator=(const ConexaoWs&) = delete;

    // Opening handshake within espera_abertura; on success the reader, writer and
    // keep-alive start. False (socket dropped) when it fails or times out.
    asio::awaitable<bool> abrir();

    // Request target exactly as sent, and the Origin header ("" when missing).
    const std::string& alvo() const { return alvo_; }
    const std::string& origem() const { return origem_; }
    int n_origens() const { return n_origens_; }

    // Queues a text message; false when the connection is closing or closed.
    bool enfileirar(std::shared_ptr<const std::string> texto);
    // When more than SAIDA_MAX bytes wait, waits until a quarter remains (or the end).
    asio::awaitable<void> esperar_vazao();
    asio::awaitable<void> mandar(std::shared_ptr<const std::string> texto);

    // Next incoming message in order; nothing once the connection has ended and
    // every buffered message was taken.
    asio::awaitable<std::optional<MensagemWs>> receber();

    // Closing handshake with code and reason after what is queued; returns when the
    // connection has ended (at most espera_fechamento later). Idempotent.
    asio::awaitable<void> fechar(uint16_t codigo, std::string motivo);

    bool aberta() const { return estado_ == Estado::aberta; }
    bool encerrada() const { return estado_ == Estado::encerrada; }

private:
    enum class Estado { abrindo, aberta, fechando, encerrada };

    struct Item {
        std::shared_ptr<const std::string> texto;  // null: the close frame
        uint16_t codigo = 0;
        std::string motivo;
    };

    asio::awaitable<void> _leitor(std::shared_ptr<ConexaoWs> self);
    asio::awaitable<void> _escritor(std::shared_ptr<ConexaoWs> self);
    asio::awaitable<void> _vigia(std::shared_ptr<ConexaoWs> self);
    void _encerrar();
    void _iniciar_fechamento(uint16_t codigo, std::string motivo);

    beast::websocket::stream<FluxoWs> ws_;
    TemposWs tempos_;
    Estado estado_ = Estado::abrindo;
    std::string alvo_;
    std::string origem_;
    int n_origens_ = 0;

    std::deque<Item> saida_;
    std::size_t pendente_ = 0;
    std::deque<MensagemWs> entrada_;
    bool leitura_fim_ = false;
    bool leitor_pausado_ = false;  // the buffer is full: the socket is not being read

    // Timers used as conditions: never armed, woken by cancel().
    asio::steady_timer sinal_escritor_;
    asio::steady_timer sinal_vazao_;
    asio::steady_timer sinal_entrada_;
    asio::steady_timer sinal_leitor_;
    asio::steady_timer sinal_fim_;
    // Keep-alive clock and the forced end of a closing handshake.
    asio::steady_timer relogio_;
    asio::steady_timer prazo_fechamento_;

    uint64_t n_ping_ = 0;
    std::string ping_esperado_;
    bool esperando_pong_ = false;
    bool pong_ok_ = false;
    bool ping_pendente_ = false;
};

}  // namespace davu
