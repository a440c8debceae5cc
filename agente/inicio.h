#pragma once
// Start-up of the agent process: the HTTP listener, the hub, the start line of
// the log and the headless mode. The GUI path is handed in by the program.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hub/hub.h"
#include "server/servidor.h"

namespace davu {

// What start-up has running before any GUI exists.
struct Servicos {
    std::shared_ptr<Contexto> contexto;  // the HTTP server's state
    int porta = 0;                  // HTTP port
    std::unique_ptr<Servidor> srv;  // HTTP listener
    std::thread fio_srv;            // its serving loop
    std::string url;                // main address
    std::unique_ptr<Hub> hub;
    std::string url_op;             // operator address (holds the key)
    std::string linha_inicio;       // the start line, until it is logged

    Servicos() = default;
    Servicos(const Servicos&) = delete;
    Servicos& operator=(const Servicos&) = delete;
    ~Servicos();

    // Stops the listener's serving loop and waits for it to end.
    void parar_http();
};

// Probes the HTTP port, starts the listener and the hub, waits for the hub
// (10 s at most) and logs its error if any. The start line waits for
// anunciar_inicio: a second instance that the lock refuses never writes it.
std::unique_ptr<Servicos> iniciar_servicos(std::shared_ptr<Contexto> contexto);

// Logs the start line "agente <versão> iniciado: http <porta>, hub <porta>", once.
void anunciar_inicio(Servicos& s);

// The two lines that headless mode prints.
std::string linhas_headless(const Servicos& s);

// The GUI path: the effective arguments, the running services and whether the
// start came through a link; returns the exit code.
using FuncaoGui = std::function<int(const std::vector<std::string>&, Servicos&, bool)>;

// The agent's main: `args` is the process's argument list (first: the
// executable), `contexto` the HTTP server's state from configurar().
// Headless mode never returns.
int executar(const std::vector<std::string>& args, std::shared_ptr<Contexto> contexto, const FuncaoGui& gui);

}  // namespace davu
