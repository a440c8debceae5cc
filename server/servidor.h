#pragma once
// The threaded HTTP listener: binds 127.0.0.1, accepts connections and runs
// each on a thread of its own with a Handler. Threads and event loops are
// kept for later connections once a request is answered; a connection that
// finds no thread idle gets a new one, so a request that waits (a lock, a
// slow client) never holds another.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/handler.h"

namespace davu {

class Servidor {
public:
    // Idle threads (and spare event loops) kept at most; one more thread that
    // finishes its request ends.
    static constexpr size_t OCIOSOS_MAX = 64;
    // An idle thread ends after this long without a connection.
    static constexpr std::chrono::seconds OCIOSO_TEMPO{60};

    // Binds 127.0.0.1:`porta` (0: a port the system assigns). Throws Falha
    // when the bind fails.
    explicit Servidor(int porta);
    ~Servidor();

    int porta() const { return ouvinte_.porta; }
    // Accepts until parar(); blocks the calling thread.
    void servir();
    // Stops accepting; connections already accepted finish on their threads,
    // and idle threads end.
    void parar();

private:
    struct Fios;  // the kept threads and loops (shared with the threads, which may outlive the listener)

    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor aceitador_;
    Ouvinte ouvinte_;
    std::atomic<bool> parado_{false};
    std::shared_ptr<Fios> fios_;
};

}  // namespace davu
