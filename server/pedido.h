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

class Conexao;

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

// Reads the request line and the headers; the whole head must arrive within
// 60 seconds and hold at most CABECA_MAX bytes (nothing more is kept). Two
// "Content-Length" fields that differ: 400. Returns the request or the error.
std::pair<std::optional<Pedido>, ErroPedido> ler_pedido(Conexao& conexao);

// Standard reason phrase of a status code ("" for unknown codes).
std::string_view frase_status(int status);

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string data_http(int64_t epoch);

}  // namespace davu
