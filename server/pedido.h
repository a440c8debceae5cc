#pragma once
// One HTTP request head as the client sent it, and the texts of the answers'
// status lines and dates.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace davu {

struct Pedido {
    std::string comando;          // method, as sent
    std::string alvo;             // raw request target
    std::string versao;           // "HTTP/1.1"
    std::string linha;            // the request line
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    std::string sobra;            // bytes read after the head (start of the body)

    // First header of that name (any letter case).
    std::optional<std::string> cabecalho(std::string_view nome) const;
};

// Why a head could not be read: an error answer to send (status and text),
// or nothing to answer (the client left or was too slow).
struct ErroPedido {
    int status = 0;  // 0: close without an answer
    std::string mensagem;
    std::string versao;  // the version read so far, if any
};

inline constexpr size_t LINHA_MAX = 65536;       // one line; a longer request line: 414
inline constexpr size_t CABECALHOS_MAX = 100;     // header fields; more: 431
inline constexpr size_t CABECA_MAX = 65536;       // the whole head, line ends included; more: 431

using PedidoLido = std::pair<std::optional<Pedido>, ErroPedido>;

// Follows the bytes of a head as they arrive, without keeping them: done once
// a blank line ends the head or more came than a head may hold.
class FimDaCabeca {
public:
    // `novos` follow what was given before; true once the head is done.
    bool acrescentar(std::string_view novos);
    bool pronta() const { return pronta_; }

private:
    size_t total_ = 0;
    size_t linha_ = 0;  // bytes of the current line so far
    bool cr_ = false;   // the current line so far is "\r"
    bool pronta_ = false;
};

// The request line and the headers from `lidos` (the bytes of the head and
// maybe some of the body); `fim`: the client ended its sending after them.
// At most CABECA_MAX bytes of head. Two "Content-Length" fields that differ,
// or more than one "Host" or "Origin": 400. Returns the request, or the error.
PedidoLido ler_pedido(std::string_view lidos, bool fim);

// A "Content-Length" value that the body can be read by: plain digits (or
// nothing, which counts as 0).
bool tamanho_valido(std::string_view valor);

// Standard reason phrase of a status code ("" for unknown codes).
std::string_view frase_status(int status);

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string data_http(int64_t epoch);

}  // namespace davu
