#pragma once
// Log lines of the hidden operator page's console.
#include <string>
#include <string_view>

namespace davu {

// The script's file name: the last path segment of the source address, with
// its query and fragment dropped (empty for an empty source).
std::string nome_arquivo_fonte(std::string_view fonte);

// "operador: <msg> (<file>:<line>)".
std::string linha_console(std::string_view mensagem, std::string_view fonte, int linha);

}  // namespace davu
