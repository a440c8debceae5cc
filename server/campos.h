#pragma once
// Reading the fields of a request: query text, percent-coding, whole numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace davu {

// Percent-escapes decoded to bytes; with `mais_espaco`, "+" reads as a blank.
// A "%" not followed by two hexadecimal digits stays as it is.
std::string decodificar_percent(std::string_view s, bool mais_espaco);

// Percent-escapes decoded and the bytes read as UTF-8, invalid sequences
// replaced by U+FFFD (query values).
std::string decodificar_consulta(std::string_view s);

// The first non-empty value of `nome` in a query ("&" between fields, "+" a
// blank, escapes as UTF-8); a field without "=" or with an empty value is absent.
std::optional<std::string> campo_consulta(std::string_view consulta, std::string_view nome);

// The query of a request target (after the first "?", before any "#").
std::string_view consulta_do_alvo(std::string_view alvo);
// The path of a request target (before the first "?").
std::string_view caminho_do_alvo(std::string_view alvo);

// Percent-encodes every byte except ASCII letters, digits, "_.-~" and the
// characters of `seguros`; hexadecimal in upper case.
std::string codificar_percent(std::string_view s, std::string_view seguros = "");

// A base-10 whole number as people write it: blanks around it, an optional
// sign, decimal digits of any script, single "_" between digits. Values beyond
// 64 bits saturate. Throws Falha (TipoErro::valor) otherwise.
int64_t ler_inteiro(std::string_view texto);

}  // namespace davu
