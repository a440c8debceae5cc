#include "hub/servidor_ws.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "comum/erros.h"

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
                                       Manipulador manipulador) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer pausa(ex);
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await escuta.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            // Out of descriptors or a connection reset before accept: try again shortly.
            pausa.expires_after(std::chrono::milliseconds(50));
            co_await pausa.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        asio::co_spawn(ex, servir_conexao(std::move(socket), tempos, manipulador),
                       [](std::exception_ptr) {});
    }
}

asio::awaitable<void> servir_conexao(tcp::socket socket, TemposWs tempos, Manipulador manipulador) {
    auto conexao = std::make_shared<ConexaoWs>(std::move(socket), tempos);
    if (!co_await conexao->abrir()) co_return;
    bool falhou = false;
    try {
        co_await manipulador(conexao);
    } catch (...) {
        falhou = true;
    }
    co_await conexao->fechar(falhou ? 1011 : 1000, "");
}

}  // namespace davu
