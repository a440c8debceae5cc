#pragma once
// The threaded HTTP listener: binds 127.0.0.1, accepts connections and runs
// each on a thread of its own with a Handler.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/handler.h"

namespace davu {

class Servidor {
public:
    // Binds 127.0.0.1:`porta` (0: a port the system assigns). Throws Falha
    // when the bind fails.
    explicit Servidor(int porta);
    ~Servidor();

    int porta() const { return ouvinte_.porta; }
    // Accepts until parar(); blocks the calling thread.
    void servir();
    // Stops accepting; connections already accepted finish on their threads.
    void parar();

private:
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor aceitador_;
    Ouvinte ouvinte_;
    std::atomic<bool> parado_{false};
};

}  // namespace davu
