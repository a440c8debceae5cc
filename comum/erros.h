#pragma once
// Error kinds shared by every subsystem.
//
//  - ErroMensagem: a refusal that carries one Portuguese message and nothing
//    else (the rule compiler refuses a row with it; callers may skip the row).
//  - PedidoSaida:  the exit request: asks the running tool to stop with its
//    message (command line: message on stderr, status 1; server: 400).
//  - Falha:        every other failure. Its kind name says what failed
//    ("ErroJson", "ErroArquivo", "ErroValor", ...).
//
// All derive from Erro, whose tipo() is the readable kind name (used where a
// message is empty and the kind must be shown instead).
#include <stdexcept>
#include <string>

namespace davu {

class Erro : public std::runtime_error {
public:
    Erro(std::string tipo, const std::string& mensagem)
        : std::runtime_error(mensagem), tipo_(std::move(tipo)) {}
    const std::string& tipo() const noexcept { return tipo_; }
    std::string mensagem() const { return what(); }

private:
    std::string tipo_;
};

class ErroMensagem : public Erro {
public:
    explicit ErroMensagem(const std::string& mensagem) : Erro("ErroMensagem", mensagem) {}
};

class PedidoSaida : public Erro {
public:
    explicit PedidoSaida(const std::string& mensagem) : Erro("PedidoSaida", mensagem) {}
};

class Falha : public Erro {
public:
    explicit Falha(const std::string& mensagem, std::string tipo = "Falha")
        : Erro(std::move(tipo), mensagem) {}
};

// Kind name of any exception: Erro::tipo() for ours, "Falha" for the rest.
std::string tipo_do_erro(const std::exception& e);

}  // namespace davu
