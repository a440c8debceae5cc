#pragma once
// The agent hub: a WebSocket endpoint on 127.0.0.1 joining the screens (app
// pages) and the operator (the hidden page that runs the bots). It runs on its
// own thread "davu-hub" with its own event loop; all connection state lives
// there. The agent shares only `porta`, `rodando`, `pronto` and `erro`.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comum/json.h"
#include "hub/conexao_ws.h"
#include "hub/evento.h"
#include "hub/mensagens.h"

namespace davu {

class Hub {
public:
    using FuncaoLog = std::function<void(const std::string&)>;

    // Writes the text and a line end to standard output.
    static void log_padrao(const std::string& texto);

    // Nothing listens and no thread runs until start(). The four timings are the
    // keep-alive ping interval, the pong time-out and the opening and closing
    // handshake time-outs. porta 0 takes a port the system assigns (tests).
    Hub(int64_t porta, int porta_http, std::string chave, std::string versao,
        FuncaoLog log = log_padrao,
        std::chrono::milliseconds intervalo_ping = std::chrono::seconds(20),
        std::chrono::milliseconds espera_pong = std::chrono::seconds(20),
        std::chrono::milliseconds espera_abertura = std::chrono::seconds(10),
        std::chrono::milliseconds espera_fechamento = std::chrono::seconds(10));
    // Stops the loop and joins the thread; connections end without a closing handshake.
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Starts the thread "davu-hub" (once; later calls do nothing).
    void start() { iniciar(); }
    void iniciar();
    // Thread body: runs _main on the hub's event loop; ends only by a failure.
    void run();

    // Shared with the agent.
    std::atomic<int64_t> porta;      // the listening port (set before pronto when 0 was given)
    std::atomic<int64_t> rodando{0};  // boxes the operator runs, from its heartbeat
    Evento pronto;                    // set when listening, or when starting failed
    std::string erro;                 // written before pronto; read after waiting on it

    const std::string chave;
    const std::string versao;
    const FuncaoLog log;
    const std::set<std::string> origens;

private:
    // Hub thread only.
    std::shared_ptr<ConexaoWs> op;
    std::map<int64_t, std::shared_ptr<ConexaoWs>> telas;  // by id, in connection order
    int64_t ids = 0;                                      // last screen id given

    asio::awaitable<void> _main();
    asio::awaitable<void> _mandar(std::shared_ptr<ConexaoWs> ws, TextoHub texto);
    asio::awaitable<void> _mandar(std::shared_ptr<ConexaoWs> ws, const Json& msg);
    asio::awaitable<void> _mandar_todos(TextoHub texto);
    asio::awaitable<void> _conexao(std::shared_ptr<ConexaoWs> ws);
    asio::awaitable<void> _operador(std::shared_ptr<ConexaoWs> ws);
    asio::awaitable<void> _tela(std::shared_ptr<ConexaoWs> ws);

    TemposWs tempos_;
    asio::io_context io_;
    std::thread fio_;
};

}  // namespace davu
