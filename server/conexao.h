#pragma once
// One accepted TCP connection, read and written with deadlines on the thread
// that serves it, through that thread's event loop (kept across the
// connections the thread serves). What the socket can take or give at once
// goes straight through; only a wait runs the event loop with a timer.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace davu {

class Conexao {
public:
    using Duracao = std::chrono::steady_clock::duration;

    // `socket` belongs to `ioc`, which only this thread runs.
    Conexao(boost::asio::io_context& ioc, boost::asio::ip::tcp::socket socket,
            const boost::asio::ip::tcp::endpoint& cliente);
    ~Conexao();
    Conexao(const Conexao&) = delete;
    Conexao& operator=(const Conexao&) = delete;

    // Reads what is there (at least one byte) before `limite`; 0 at the end of
    // the stream. Throws Falha on a time-out or an error.
    size_t ler(char* destino, size_t n, Duracao limite);
    // Writes everything (`a`, then `b`) before `limite`; throws Falha on failure.
    void escrever(std::string_view a, std::string_view b = {}, Duracao limite = std::chrono::seconds(60));
    // Ends our side and reads the peer's leftovers until it closes (bounded in
    // time and bytes), so that unread data does not reset the answer.
    void encerrar(bool escoar);

    // "address:port" of the client.
    std::string cliente() const;
    // False once a run of the event loop ended by an exception: work of this
    // connection may still be queued there, and the loop must not serve
    // another connection.
    bool laco_limpo() const { return laco_limpo_; }

private:
    void rodar();

    boost::asio::io_context& ioc_;
    boost::beast::tcp_stream stream_;
    boost::asio::ip::tcp::endpoint cliente_;
    bool laco_limpo_ = true;
};

}  // namespace davu
