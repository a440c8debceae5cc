#pragma once
// One accepted TCP connection, read and written with deadlines by the thread
// that answers its request. The socket is non-blocking: what it can take or
// give at once goes straight through, and only a wait blocks, on the socket
// alone, so that the event loop the socket came from is not involved.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace davu {

// Waits until `socket` can be read (or written) or an error or hang-up is
// there to report; false at the end of `limite`. Only a socket with no
// operation of an event loop pending. Throws Falha when the wait itself fails.
bool esperar_socket(boost::asio::ip::tcp::socket& socket, bool escrita, std::chrono::steady_clock::duration limite);

class Conexao {
public:
    using Duracao = std::chrono::steady_clock::duration;

    // `socket` has no operation of an event loop pending.
    Conexao(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint& cliente);
    ~Conexao();
    Conexao(const Conexao&) = delete;
    Conexao& operator=(const Conexao&) = delete;

    // Reads what is there (at least one byte) before `limite`; 0 at the end of
    // the stream. Throws Falha on a time-out or an error.
    size_t ler(char* destino, size_t n, Duracao limite);
    // Writes everything (`a`, then `b`); the peer must take some of it within
    // `sem_progresso` each time, however long the whole takes. Throws Falha.
    void escrever(std::string_view a, std::string_view b = {},
                  Duracao sem_progresso = std::chrono::seconds(60));
    // Ends our side and reads the peer's leftovers until it closes (bounded in
    // time and bytes), so that unread data does not reset the answer.
    void encerrar(bool escoar);

    // "address:port" of the client.
    std::string cliente() const;

private:
    boost::asio::ip::tcp::socket socket_;
    boost::asio::ip::tcp::endpoint cliente_;
};

}  // namespace davu
