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

#include "tests/apoio/espera.h"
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
// The app and operator pages that the build puts beside the agent, copied into `pasta`.
void copiar_paginas(const fs::path& pasta);

// A TCP port free on 127.0.0.1 right now.
int porta_livre_teste();

// GET over plain HTTP/1.1 on 127.0.0.1; status and body (status 0: no answer).
struct RespostaHttp {
    int status = 0;
    std::string corpo;
};
RespostaHttp obter(int porta, const std::string& alvo);


// The records of agente.log after their time stamps; the stamps are checked.
std::vector<std::string> mensagens_log(const fs::path& data);

// A desktop of its own for one GUI run, as a user has one: an X server (Xvfb
// on a free display), a window manager (openbox) and a tray host (trayer),
// each started here, waited for until it serves, and stopped with the object.
// Throws std::runtime_error, with what it saw, when one of them does not come up.
class Mesa {
public:
    // `tela`: the screen's size, as Xvfb takes it ("1600x1200").
    explicit Mesa(const fs::path& pasta, const std::string& tela = "1600x1200");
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

// A rectangle of the screen.
struct Retangulo {
    int x = 0, y = 0, largura = 0, altura = 0;
    bool dentro_de(const Retangulo& r) const {
        return x >= r.x && y >= r.y && x + largura <= r.x + r.largura && y + altura <= r.y + r.altura;
    }
    std::string texto() const;
};

// A window that the window manager manages: its title, its class and the
// rectangle of its frame (the window manager's decoration included).
struct JanelaX {
    unsigned long id = 0;
    std::string titulo, classe;
    Retangulo quadro;
};
std::vector<JanelaX> janelas_da_mesa(const std::string& display);

// What the screen shows inside `r`, one 0xRRGGBB value per pixel, row by row.
std::vector<uint32_t> capturar(const std::string& display, const Retangulo& r);
// How many of `px` lie within `tolerancia` of `cor` in each of red, green and blue.
size_t contar_cor(const std::vector<uint32_t>& px, uint32_t cor, int tolerancia);

// The command that runs `argv` as an ordinary user: as itself when the test
// is not root, else through setpriv as the user "nobody" (what the file
// system refuses to a user, it never refuses to root).
std::vector<std::string> como_usuario_comum(const std::vector<std::string>& argv);
// Hands `pasta` (created when missing) to that user.
void dar_ao_usuario_comum(const fs::path& pasta);

// The environment every agent run gets: no inherited agent settings, no web
// sandbox when running as root.
Ambiente ambiente_agente(const fs::path& data, int porta_http, int porta_hub);

}  // namespace davu::teste
