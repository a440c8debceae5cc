/*
 * Runs one WebSocket connection as three coroutines on a single event loop: one reads into
 * entrada_, one writes from saida_, one sends pings and checks the pongs. abrir() must succeed
 * first, since it starts them. Callers only touch the two queues and then wait on timers used as
 * signals; each wait sits in a loop that tests its condition again. Whichever side fails first
 * calls _encerrar(), which marks the end and wakes everyone, so the other coroutines leave by
 * themselves.
 */
#include "hub/conexao_ws.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/websocket.hpp>

namespace davu {

namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::redirect_error;
using asio::use_awaitable;
using boost::system::error_code;

namespace {

// A timer set to this point does not expire in practice, so a wait on it ends by cancel().
constexpr auto NUNCA = asio::steady_timer::time_point::max();

// Waits on a timer that serves as a condition; a cancel() wakes every waiter.
asio::awaitable<void> aguardar(asio::steady_timer& sinal) {
    // The cancellation arrives as an error and is dropped on purpose. A cancel() with nobody
    // waiting is not remembered, so callers must test their condition right before waiting and
    // again after waking.
    error_code ec;
    co_await sinal.async_wait(redirect_error(use_awaitable, ec));
}

// Beast only answers an offer without client_max_window_bits when our client
// window is 15, so the client window limit is applied only when offered.
bool oferta_limita_cliente(const http::request<http::empty_body>& req) {
    http::ext_list lista{req[http::field::sec_websocket_extensions]};
    for (const auto& ext : lista) {
        if (!beast::iequals(ext.first, "permessage-deflate")) continue;
        for (const auto& par : ext.second)
            if (beast::iequals(par.first, "client_max_window_bits")) return true;
        return false;  // Beast negotiates the first offer only
    }
    return false;
}

}  // namespace

ConexaoWs::ConexaoWs(asio::ip::tcp::socket socket, const TemposWs& tempos)
    : ws_(std::move(socket)),
      tempos_(tempos),
      sinal_escritor_(ws_.get_executor(), NUNCA),
      sinal_vazao_(ws_.get_executor(), NUNCA),
      sinal_entrada_(ws_.get_executor(), NUNCA),
      sinal_leitor_(ws_.get_executor(), NUNCA),
      sinal_fim_(ws_.get_executor(), NUNCA),
      relogio_(ws_.get_executor()),
      prazo_fechamento_(ws_.get_executor()) {}

asio::awaitable<bool> ConexaoWs::abrir() {
    auto self = shared_from_this();
    auto& tcp = beast::get_lowest_layer(ws_);
    // One deadline covers both reading the request and answering it: with 10 s allowed and 3 s
    // spent reading, the handshake below gets the remaining 7 s.
    const auto limite = std::chrono::steady_clock::now() + tempos_.espera_abertura;
    tcp.expires_at(limite);

    beast::flat_buffer buf;
    http::request_parser<http::empty_body> leitor;
    leitor.header_limit(64 * 1024);
    error_code ec;
    co_await http::async_read(tcp, buf, leitor, redirect_error(use_awaitable, ec));
    if (ec) {
        estado_ = Estado::encerrada;
        tcp.socket().close(ec);
        co_return false;
    }
    // The WebSocket stream has its own timeouts, and a deadline left on the TCP layer would cut
    // the open connection.
    tcp.expires_never();

    const auto& req = leitor.get();
    alvo_ = std::string(req.target());
    // Counts every Origin header but keeps the first value, so the caller can refuse a request
    // that carries several.
    for (const auto& campo : req) {
        if (campo.name() != http::field::origin) continue;
        if (n_origens_++ == 0) origem_ = std::string(campo.value());
    }

    websocket::stream_base::timeout tempo{};
    // At least one tick, because the time left may already be zero or negative here.
    tempo.handshake_timeout = std::max(limite - std::chrono::steady_clock::now(),
                                       std::chrono::steady_clock::duration(1));
    // Beast's idle timeout and pings are off because _vigia does that work.
    tempo.idle_timeout = websocket::stream_base::none();
    tempo.keep_alive_pings = false;
    ws_.set_option(tempo);

    websocket::permessage_deflate pmd;
    pmd.server_enable = true;
    pmd.client_enable = false;
    pmd.server_max_window_bits = JANELA_DEFLATE;
    pmd.client_max_window_bits = oferta_limita_cliente(req) ? JANELA_DEFLATE : 15;
    pmd.memLevel = MEMORIA_DEFLATE;
    pmd.compLevel = 6;
    ws_.set_option(pmd);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "davu-hub"); }));
    ws_.read_message_max(MENSAGEM_MAX);
    ws_.auto_fragment(false);
    ws_.text(true);
    // Beast calls this from within a read, so pongs are noticed only while _leitor is reading.
    // Comparing the payload keeps a late pong to an earlier ping from counting. Capturing this is
    // enough, as ws_ is a member.
    ws_.control_callback([this](websocket::frame_type tipo, beast::string_view dados) {
        if (tipo == websocket::frame_type::pong && esperando_pong_ && dados == ping_esperado_) {
            pong_ok_ = true;
            relogio_.cancel();
        }
    });

    co_await ws_.async_accept(req, redirect_error(use_awaitable, ec));
    if (ec) {
        estado_ = Estado::encerrada;
        tcp.socket().close(ec);
        co_return false;
    }

    tempo.handshake_timeout = tempos_.espera_fechamento;  // now bounds the closing handshake
    ws_.set_option(tempo);
    estado_ = Estado::aberta;
    auto ex = ws_.get_executor();
    // Each coroutine holds a shared_ptr, so the object lives until the last of the three has
    // finished.
    asio::co_spawn(ex, _leitor(self), asio::detached);
    asio::co_spawn(ex, _escritor(self), asio::detached);
    asio::co_spawn(ex, _vigia(self), asio::detached);
    co_return true;
}

bool ConexaoWs::enfileirar(std::shared_ptr<const std::string> texto) {
    // A null text must be refused: in saida_ it would mean the close frame.
    if (estado_ != Estado::aberta || !texto) return false;
    pendente_ += texto->size();
    saida_.push_back(Item{std::move(texto), 0, {}});
    sinal_escritor_.cancel();
    return true;
}

asio::awaitable<void> ConexaoWs::esperar_vazao() {
    // Waiting starts above 32768 bytes and ends at 8192 or fewer, so a sender is not woken for
    // every small write.
    if (pendente_ <= SAIDA_MAX) co_return;
    auto self = shared_from_this();
    while (pendente_ > SAIDA_MAX / 4 && estado_ != Estado::encerrada) co_await aguardar(sinal_vazao_);
}

asio::awaitable<void> ConexaoWs::mandar(std::shared_ptr<const std::string> texto) {
    if (enfileirar(std::move(texto))) co_await esperar_vazao();
}

asio::awaitable<std::optional<MensagemWs>> ConexaoWs::receber() {
    auto self = shared_from_this();
    // Messages already buffered are still handed out after the connection has ended; nullopt comes
    // only once the queue is empty.
    while (entrada_.empty() && !leitura_fim_ && estado_ != Estado::encerrada)
        co_await aguardar(sinal_entrada_);
    if (entrada_.empty()) co_return std::nullopt;
    MensagemWs m = std::move(entrada_.front());
    entrada_.pop_front();
    // At four messages or fewer the paused reader goes on.
    if (entrada_.size() <= ENTRADA_MAX / 4) sinal_leitor_.cancel();
    co_return m;
}

void ConexaoWs::_iniciar_fechamento(uint16_t codigo, std::string motivo) {
    // Only the first close counts; later codes and reasons are ignored.
    if (estado_ != Estado::aberta) return;
    estado_ = Estado::fechando;
    // Queued behind the waiting texts, so they go out first. It adds nothing to pendente_, which
    // counts text bytes only.
    saida_.push_back(Item{nullptr, codigo, std::move(motivo)});
    sinal_escritor_.cancel();
    // A peer that never answers (or never reads) is dropped once the time is up.
    prazo_fechamento_.expires_after(tempos_.espera_fechamento);
    prazo_fechamento_.async_wait([self = shared_from_this()](const error_code& ec) {
        // _encerrar() cancels this timer, which arrives here as an error and needs no action.
        if (!ec) self->_encerrar();
    });
}

asio::awaitable<void> ConexaoWs::fechar(uint16_t codigo, std::string motivo) {
    auto self = shared_from_this();
    _iniciar_fechamento(codigo, std::move(motivo));
    while (estado_ != Estado::encerrada) co_await aguardar(sinal_fim_);
}

void ConexaoWs::_encerrar() {
    if (estado_ == Estado::encerrada) return;
    // Set before any cancel(), so that every coroutine woken below finds the final state and
    // stops. It also makes a second call return at once.
    estado_ = Estado::encerrada;
    error_code ec;
    auto& tcp = beast::get_lowest_layer(ws_);
    tcp.socket().cancel(ec);
    tcp.socket().close(ec);
    // May happen during a write; _escritor keeps its own reference to the text being sent.
    saida_.clear();
    pendente_ = 0;
    sinal_escritor_.cancel();
    sinal_vazao_.cancel();
    sinal_entrada_.cancel();
    sinal_leitor_.cancel();
    sinal_fim_.cancel();
    relogio_.cancel();
    prazo_fechamento_.cancel();
}

asio::awaitable<void> ConexaoWs::_leitor([[maybe_unused]] std::shared_ptr<ConexaoWs> self) {
    error_code ec;
    for (;;) {
        beast::flat_buffer buf;
        co_await ws_.async_read(buf, redirect_error(use_awaitable, ec));
        if (ec) break;
        // The buffer is new for each message, so its whole content is this message.
        entrada_.push_back(MensagemWs{beast::buffers_to_string(buf.data()), !ws_.got_text()});
        sinal_entrada_.cancel();
        // A full buffer stops reading from the socket until a quarter is left.
        if (entrada_.size() >= ENTRADA_MAX) {
            leitor_pausado_ = true;
            while (entrada_.size() > ENTRADA_MAX / 4 && estado_ != Estado::encerrada)
                co_await aguardar(sinal_leitor_);
            leitor_pausado_ = false;
        }
        if (estado_ == Estado::encerrada) break;
    }
    // Reached on a read error, the peer's close included, or when another coroutine ended the
    // connection. Either way receive waiters are released and the socket is dropped.
    leitura_fim_ = true;
    sinal_entrada_.cancel();
    _encerrar();
}

asio::awaitable<void> ConexaoWs::_escritor([[maybe_unused]] std::shared_ptr<ConexaoWs> self) {
    error_code ec;
    while (estado_ != Estado::encerrada) {
        if (saida_.empty()) {
            co_await aguardar(sinal_escritor_);
            continue;
        }
        // An item without text is the close frame, the last thing this coroutine sends.
        if (!saida_.front().texto) {
            Item item = std::move(saida_.front());
            saida_.pop_front();
            websocket::close_reason motivo(static_cast<websocket::close_code>(item.codigo), item.motivo);
            co_await ws_.async_close(motivo, redirect_error(use_awaitable, ec));
            break;
        }
        // Copies the pointer, since _encerrar() may clear the queue while the write is suspended
        // and the bytes must stay valid.
        auto texto = saida_.front().texto;
        co_await ws_.async_write(asio::buffer(*texto), redirect_error(use_awaitable, ec));
        // Tested before pop_front(): after _encerrar() the queue is empty and pendente_ is already
        // 0, so popping or subtracting would corrupt both.
        if (estado_ == Estado::encerrada) break;
        saida_.pop_front();
        pendente_ -= texto->size();
        if (pendente_ <= SAIDA_MAX / 4) sinal_vazao_.cancel();
        if (ec) break;
    }
    _encerrar();
}

asio::awaitable<void> ConexaoWs::_vigia(std::shared_ptr<ConexaoWs> self) {
    error_code ec;
    while (estado_ == Estado::aberta) {
        relogio_.expires_after(tempos_.intervalo_ping);
        co_await relogio_.async_wait(redirect_error(use_awaitable, ec));
        if (estado_ != Estado::aberta) break;

        // Each ping carries a new number, 1, 2, 3 and so on, which the pong must repeat.
        ping_esperado_ = std::to_string(++n_ping_);
        pong_ok_ = false;
        esperando_pong_ = true;
        // The pong time runs from now, even while the ping waits behind a stalled write.
        relogio_.expires_after(tempos_.espera_pong);
        // Beast allows one outstanding ping per stream, so none is started while an earlier one is
        // still waiting to be written. It runs apart so that a stalled write cannot hold up the
        // clock.
        if (!ping_pendente_) {
            ping_pendente_ = true;
            asio::co_spawn(
                ws_.get_executor(),
                [](std::shared_ptr<ConexaoWs> c) -> asio::awaitable<void> {
                    error_code e;
                    websocket::ping_data dados(c->ping_esperado_);
                    co_await c->ws_.async_ping(dados, redirect_error(use_awaitable, e));
                    c->ping_pendente_ = false;
                }(self),
                asio::detached);
        }
        for (;;) {
            // The flag is tested first because a pong that came before the wait would have
            // cancelled nothing.
            if (!pong_ok_) co_await relogio_.async_wait(redirect_error(use_awaitable, ec));
            if (pong_ok_ || estado_ != Estado::aberta) break;
            // While the hub itself holds the socket unread (its buffer is full and
            // the peer reads what it is sent), the pong may be sitting there unseen:
            // give it another period instead of failing a live peer.
            if (!leitor_pausado_ || pendente_ > SAIDA_MAX) break;
            relogio_.expires_after(tempos_.espera_pong);
        }
        esperando_pong_ = false;
        if (estado_ != Estado::aberta) break;
        if (!pong_ok_) {
            co_await fechar(1011, "keepalive ping timeout");
            break;
        }
    }
}

}  // namespace davu
