#pragma once
// The hub's WebSocket listener on 127.0.0.1: accepts connections and serves each
// one with a handler after its opening handshake.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>

#include "hub/conexao_ws.h"

namespace davu {

using Manipulador = std::function<asio::awaitable<void>(std::shared_ptr<ConexaoWs>)>;

// Listening socket on 127.0.0.1:porta (0: a port the system assigns).
// Throws Falha with the reason when it cannot be opened.
asio::ip::tcp::acceptor abrir_escuta(const asio::any_io_executor& ex, int64_t porta);

// Accepts for ever; every connection is served on its own coroutine. Out of
// descriptors (or memory) for a connection: that connection is lost,
// accepting pauses a moment and goes on, and `log` hears of it once per burst.
asio::awaitable<void> aceitar_conexoes(asio::ip::tcp::acceptor& escuta, TemposWs tempos,
                                       Manipulador manipulador,
                                       std::function<void(const std::string&)> log);

// One connection: opening handshake (nothing is called when it fails), the handler,
// then a closing handshake: 1011 when the handler failed, else 1000 if still open.
asio::awaitable<void> servir_conexao(asio::ip::tcp::socket socket, TemposWs tempos,
                                     Manipulador manipulador);

}  // namespace davu
