#pragma once
// Test support for the agent: the agent program copied into a program folder
// of its own, a small HTTP client, the agent log, and a desktop for the GUI
// runs (processes and temporary folders come from tests/apoio).
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/apoio/pasta_temp.h"
#include "tests/apoio/processo.h"

namespace davu::teste {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> linhas(const std::string& texto);

// The program `nome` of the build tree copied into `pasta` (so that it serves
// that folder); returns the copy's path.
fs::path copiar_programa(const fs::path& origem, const fs::path& pasta);
fs::path programa_agente();

// A TCP port free on 127.0.0.1 right now.
int porta_livre_teste();

// GET over plain HTTP/1.1 on 127.0.0.1; status and body (status 0: no answer).
struct RespostaHttp {
    int status = 0;
    std::string corpo;
};
RespostaHttp obter(int porta, const std::string& alvo);

// Waits until `condicao` holds (checked every 50 ms) or `limite` passes.
bool esperar_ate(const std::function<bool()>& condicao, std::chrono::milliseconds limite);

// The records of agente.log after their time stamps; the stamps are checked.
std::vector<std::string> mensagens_log(const fs::path& data);

// A desktop of its own for one GUI run, as a user has one: an X server (Xvfb
// on a free display), a window manager (openbox) and a tray host (trayer),
// each started here, waited for until it serves, and stopped with the object.
// Throws std::runtime_error, with what it saw, when one of them does not come up.
class Mesa {
public:
    explicit Mesa(const fs::path& pasta);
    ~Mesa();
    Mesa(const Mesa&) = delete;
    Mesa& operator=(const Mesa&) = delete;
    const std::string& display() const { return display_; }

private:
    void parar();
    fs::path pasta_;
    int xvfb_ = -1, janelas_ = -1, bandeja_ = -1;
    std::string display_;
};

// The environment every agent run gets: no inherited agent settings, no web
// sandbox when running as root.
Ambiente ambiente_agente(const fs::path& data, int porta_http, int porta_hub);

}  // namespace davu::teste
