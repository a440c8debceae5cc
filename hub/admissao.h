#pragma once
// Who a new connection is, from its request target, its Origin and the key.
#include <set>
#include <string>
#include <string_view>

namespace davu {

enum class Admissao {
    operador,              // "/operador..." with "chave=<key>" from an allowed origin
    operador_recusado,     // 4003 "operador não autorizado", not logged
    tela,                  // "/tela..." from an allowed origin
    tela_recusada,         // 4003 "origem não autorizada", logged
    caminho_desconhecido,  // 4004 "caminho desconhecido"
};

// Literal tests on the raw target: prefixes with letter case significant, the
// key as a plain substring (no query parsing, no percent-decoding), and the
// Origin as a whole text.
Admissao admitir(std::string_view alvo, std::string_view origem, std::string_view chave,
                 const std::set<std::string>& origens);

// The header value as a quoted literal for the log: single quotes, or double
// quotes when it holds a ' and no "; backslash, the quote, controls and bytes
// outside ASCII escaped (a byte above 0x7F reads as \udcXX).
std::string texto_citado(std::string_view valor);

}  // namespace davu
