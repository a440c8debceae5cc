#pragma once
// Test support: the davu_server program started in a program folder of its
// own, an HTTP client (libcurl) and a raw socket client (processes and
// temporary folders come from tests/apoio).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/apoio/pasta_temp.h"
#include "tests/apoio/processo.h"

namespace davu::teste {

namespace fs = std::filesystem;

int porta_livre();

// util-linux prlimit: runs a program under other resource limits, or changes
// those of a running process (descriptor limits are a POSIX fact; Windows
// has no such limit on sockets).
inline const std::string PRLIMIT = "/usr/bin/prlimit";

struct OpcoesServidor {
    int limite_descritores = 0;  // > 0: started under that descriptor limit (prlimit)
    fs::path saida_erro;         // its standard error into this file (else the test's)
};

// davu_server copied into a fresh program folder (so that it serves that
// folder) and started on a free port with the given environment.
class Servidor {
public:
    explicit Servidor(Ambiente env = {}, const OpcoesServidor& op = {});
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

// Resident memory of a process now (VmRSS) and its peak so far (VmHWM), in
// bytes (on Windows its working set and peak working set).
int64_t memoria_residente(int pid);
int64_t memoria_pico(int pid);
// Its threads (from /proc; on Windows from a snapshot of the system's).
int64_t threads_do_processo(int pid);
#ifndef _WIN32
// Its open descriptors (a Linux fact, from /proc; Wine counts no handles of a process).
int64_t descritores_do_processo(int pid);
#endif

}  // namespace davu::teste
