#pragma once
// Error kinds shared by every subsystem.
//
//  - ErroMensagem: a refusal that carries one Portuguese message and nothing
//    else, caught where a program answers. A refusal that a caller goes on
//    after (a bot's row that the back-test skips) is a value, not this.
//  - PedidoSaida:  the exit request: asks the running tool to stop with its
//    message (command line: message on stderr, status 1; server: 400).
//  - Falha:        every other failure, with the kind that says what failed.
//
// All derive from Erro, whose tipo() is the readable kind name (used where a
// message is empty and the kind must be shown instead).
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace davu {

// The closed set of failure kinds.
enum class TipoErro : uint8_t {
    falha,         // anything the kinds below do not name
    mensagem,      // ErroMensagem
    saida,         // PedidoSaida
    valor,         // a value of the right type that cannot be used
    tipo,          // a value of the wrong type
    chave,         // a missing key or field
    arquivo,       // the file system
    json,          // JSON text
    npy,           // an NPY array file
    zstd,          // a compressed block
    sha,           // a checksum
    unicode,       // text that is not UTF-8
    sistema,       // the operating system
    tempo,         // dates and clocks
    rede,          // sockets and ports
    conexao,       // an HTTP exchange
    divisao_zero,  // a division by zero
};

// Display names, in the order of TipoErro.
inline constexpr std::array<std::string_view, 17> NOMES_TIPO_ERRO = {
    "Falha",       "ErroMensagem", "PedidoSaida", "ErroValor",   "ErroTipo",   "ErroChave",
    "ErroArquivo", "ErroJson",     "ErroNpy",     "ErroZstd",    "ErroSha",    "ErroUnicode",
    "ErroSistema", "ErroTempo",    "ErroRede",    "ErroConexao", "ErroDivisao"};

constexpr std::string_view nome_tipo_erro(TipoErro t) { return NOMES_TIPO_ERRO[static_cast<size_t>(t)]; }

// A kind written by its display name, checked when compiled: a name outside
// the set does not compile.
struct NomeTipoErro {
    TipoErro tipo;
    consteval NomeTipoErro(const char* nome) : tipo(de(nome)) {}

private:
    static consteval TipoErro de(std::string_view nome) {
        for (size_t i = 0; i < NOMES_TIPO_ERRO.size(); ++i)
            if (NOMES_TIPO_ERRO[i] == nome) return static_cast<TipoErro>(i);
        throw "tipo de erro desconhecido";
    }
};

class Erro : public std::runtime_error {
public:
    Erro(TipoErro tipo, const std::string& mensagem) : std::runtime_error(mensagem), tipo_(tipo) {}
    TipoErro tipo_erro() const noexcept { return tipo_; }
    std::string_view tipo() const noexcept { return nome_tipo_erro(tipo_); }
    std::string mensagem() const { return what(); }

private:
    TipoErro tipo_;
};

class ErroMensagem : public Erro {
public:
    explicit ErroMensagem(const std::string& mensagem) : Erro(TipoErro::mensagem, mensagem) {}
};

class PedidoSaida : public Erro {
public:
    explicit PedidoSaida(const std::string& mensagem) : Erro(TipoErro::saida, mensagem) {}
};

class Falha : public Erro {
public:
    explicit Falha(const std::string& mensagem, TipoErro tipo = TipoErro::falha) : Erro(tipo, mensagem) {}
    Falha(const std::string& mensagem, NomeTipoErro nome) : Erro(nome.tipo, mensagem) {}
};

// Kind name of any exception: Erro::tipo() for ours, "Falha" for the rest.
std::string tipo_do_erro(const std::exception& e);

}  // namespace davu
