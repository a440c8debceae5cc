#include "hub/servidor_ws.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "comum/erros.h"
#include "comum/rajada.h"

namespace davu {

using asio::ip::tcp;
using boost::system::error_code;

tcp::acceptor abrir_escuta(const asio::any_io_executor& ex, int64_t porta) {
    // The agent hands its preferred port unprobed: one that no socket can have
    // must fail here, not wrap into another port.
    if (porta < 0 || porta > 65535)
        throw Falha("não foi possível escutar em 127.0.0.1:" + std::to_string(porta) +
                        ": porta fora do intervalo 0-65535",
                    TipoErro::valor);
    tcp::acceptor escuta(ex);
    const tcp::endpoint ponto(asio::ip::make_address_v4("127.0.0.1"),
                              static_cast<unsigned short>(porta));
    error_code ec;
    auto falhou = [&](const char* passo) {
        throw Falha(std::string("não foi possível ") + passo + " 127.0.0.1:" +
                        std::to_string(porta) + ": " + ec.message(),
                    TipoErro::rede);
    };
    escuta.open(ponto.protocol(), ec);
    if (ec) falhou("abrir");
#ifndef _WIN32
    // On Windows this option would let another program share the port.
    escuta.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    escuta.bind(ponto, ec);
    if (ec) falhou("escutar em");
    escuta.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) falhou("escutar em");
    return escuta;
}

asio::awaitable<void> aceitar_conexoes(tcp::acceptor& escuta, TemposWs tempos,
                                       Manipulador manipulador,
                                       std::function<void(const std::string&)> log) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer pausa(ex);
    Rajada rajada;
    ReservaDescritor reserva;  // for the log line of a burst without descriptors
    for (;;) {
        error_code ec;
        std::string falta;  // what a connection lacked
        try {
            tcp::socket socket = co_await escuta.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::operation_aborted) co_return;
            if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset) continue;
            if (ec) {
                falta = ec.message();
            } else {
                socket.set_option(tcp::no_delay(true), ec);
                asio::co_spawn(ex, servir_conexao(std::move(socket), tempos, manipulador),
                               [](std::exception_ptr) {});
                continue;
            }
        } catch (const std::exception& e) {
            falta = e.what();  // no memory for the connection: it closes with its socket
        }
        // Out of descriptors and the like: the connection waits in the listen
        // queue meanwhile.
        if (rajada.comeca() && log)
            reserva.com_ela_livre(
                [&] { log("hub: sem recursos para aceitar conexões (" + falta + "); nova tentativa em instantes"); });
        pausa.expires_after(std::chrono::milliseconds(100));
        co_await pausa.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        reserva.repor();
    }
}

asio::awaitable<void> servir_conexao(tcp::socket socket, TemposWs tempos, Manipulador manipulador) {
    auto conexao = std::make_shared<ConexaoWs>(std::move(socket), tempos);
    if (!co_await conexao->abrir()) co_return;
    // co_await is not allowed inside a catch block, so the failure is only noted there and the
    // closing handshake runs after it.
    bool falhou = false;
    try {
        co_await manipulador(conexao);
    } catch (...) {
        falhou = true;
    }
    co_await conexao->fechar(falhou ? 1011 : 1000, "");
}

}  // namespace davu
