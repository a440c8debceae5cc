#pragma once
// Test support: temporary folders, the davu_server program started in a
// program folder of its own, an HTTP client (libcurl) and a raw socket client.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/apoio/pasta_temp.h"

namespace davu::teste {

namespace fs = std::filesystem;

using Ambiente = std::map<std::string, std::optional<std::string>>;


// A process started with `argv`, extra environment (nullopt removes a
// variable) and its standard output on a pipe; ended with SIGTERM.
class Processo {
public:
    Processo(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
             const fs::path& pasta_trabalho = {});
    ~Processo();
    // The first line of its standard output (waits up to 10 s); empty on failure.
    std::string primeira_linha();
    // Waits for the end; the exit status.
    int esperar();
    // Ends it at once (SIGKILL), as a crash or a power cut would.
    void matar();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int saida_ = -1;
    bool terminou_ = false;
};

int porta_livre();

// davu_server copied into a fresh program folder (so that it serves that
// folder) and started on a free port with the given environment.
class Servidor {
public:
    explicit Servidor(Ambiente env = {});
    const fs::path& pasta() const { return pasta_.caminho(); }
    int porta() const { return porta_; }
    std::string url(const std::string& alvo) const;
    std::string host() const { return "127.0.0.1:" + std::to_string(porta_); }
    int pid() const { return proc_->pid(); }
    void matar() { proc_->matar(); }

private:
    PastaTemp pasta_;
    int porta_;
    std::optional<Processo> proc_;
};

struct Resposta {
    int status = 0;         // 0: no answer
    std::string linha;      // status line
    std::string cabecalhos; // raw header block
    std::string corpo;
    std::string erro;       // client error text
    std::optional<std::string> cabecalho(const std::string& nome) const;
    int contar(const std::string& nome) const;
};

struct Opcoes {
    std::vector<std::string> cabecalhos;
    std::optional<std::string> corpo;
    long espera_ms = 20000;
};

Resposta pedir(const std::string& metodo, const std::string& url, const Opcoes& op = {});

// Sends raw bytes, ends the sending side, and returns everything the server sends until it closes.
std::string bruto(int porta, const std::string& pedido);

// Parses a raw answer into status line, headers and body.
Resposta analisar(const std::string& bruto);

// Resident memory of a process now (VmRSS) and its peak so far (VmHWM), in bytes.
int64_t memoria_residente(int pid);
int64_t memoria_pico(int pid);

}  // namespace davu::teste
