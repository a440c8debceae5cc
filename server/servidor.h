#pragma once
// The HTTP listener: binds 127.0.0.1 and accepts on the thread that serves.
// A request head that comes with its connection, or just behind it, is read
// by an idle request thread that waits a moment for it (no thread is made for
// that); heads that take their time are read asynchronously on an event loop
// kept for the listener's life, so that a connection that sends nothing costs
// no thread. Once its head is in, the request runs on a thread of its own with
// a Handler (threads are kept for later requests once one is answered), so a
// request that waits (a lock, a slow client, a long run) holds no other.
//
// Nothing of a flood ends the process: a connection that cannot be served
// (no descriptor, thread or memory for it) is closed, accepting pauses a
// moment and goes on, and the event is logged once per burst. Connections are
// bounded by a limit taken from the descriptor limit; beyond it, and beyond a
// bound on the bytes of unfinished heads, the connections idle the longest
// are closed first.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server/handler.h"

namespace davu {

class Contexto;

class Servidor {
public:
    using FuncaoLog = std::function<void(const std::string&)>;

    // Idle request threads kept at most; one more that finishes its request ends.
    static constexpr size_t OCIOSOS_MAX = 64;
    // An idle request thread ends after this long without a request.
    static constexpr std::chrono::seconds OCIOSO_TEMPO{60};
    // A request head must be in within this time of the connection.
    static constexpr std::chrono::seconds PRAZO_CABECA{60};
    // How long an idle request thread waits for a head just behind its
    // connection before leaving it to the loop.
    static constexpr std::chrono::milliseconds ESPERA_CABECA_NO_FIO{20};
    // Bytes of unfinished heads held at once.
    static constexpr size_t CABECAS_EM_MEMORIA_MAX = size_t(32) << 20;
    // Accepting pauses this long when the system has no resources for a connection.
    static constexpr std::chrono::milliseconds PAUSA{100};

    struct Opcoes {
        size_t conexoes_max = 0;  // 0: conexoes_max_padrao()
        FuncaoLog log;            // empty: a line on the error output
    };

    // Half the descriptor limit beyond a reserve, so that the requests' own
    // files (and, in the agent, the hub) keep descriptors of their own.
    static size_t conexoes_max_padrao();

    // Binds 127.0.0.1:`porta` (0: a port the system assigns); every request
    // is answered with the state of `contexto`. Throws Falha when the bind fails.
    Servidor(std::shared_ptr<Contexto> contexto, int porta);
    Servidor(std::shared_ptr<Contexto> contexto, int porta, Opcoes opcoes);
    ~Servidor();
    Servidor(const Servidor&) = delete;
    Servidor& operator=(const Servidor&) = delete;

    int porta() const { return ouvinte_.porta; }
    // Serves until parar(); blocks the calling thread, which accepts (the event
    // loop runs on a thread of its own). Never throws.
    void servir();
    // Stops accepting and closes the connections still reading their heads;
    // requests already running finish on their threads. Any thread.
    void parar();

    struct Nucleo;  // internal; shared with the request threads, which may outlive the listener

private:
    Ouvinte ouvinte_;
    std::shared_ptr<Nucleo> nucleo_;
};

}  // namespace davu
