#pragma once
// One accepted TCP connection, read and written with deadlines on a thread of
// its own (each connection runs its own small event loop).
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace davu {

class Conexao {
public:
    using Duracao = std::chrono::steady_clock::duration;

    Conexao(std::unique_ptr<boost::asio::io_context> ioc, boost::asio::ip::tcp::socket socket);
    ~Conexao();

    // Reads what is there (at least one byte) before `limite`; 0 at the end of
    // the stream. Throws Falha on a time-out or an error.
    size_t ler(char* destino, size_t n, Duracao limite);
    // Writes everything before `limite`; throws Falha on failure.
    void escrever(std::string_view dados, Duracao limite = std::chrono::seconds(60));
    // Ends our side and reads the peer's leftovers until it closes (bounded in
    // time and bytes), so that unread data does not reset the answer.
    void encerrar(bool escoar);

    const std::string& cliente() const { return cliente_; }

private:
    std::unique_ptr<boost::asio::io_context> ioc_;
    boost::beast::tcp_stream stream_;
    std::string cliente_;
};

}  // namespace davu
