#pragma once
// The system's JSON: an ordered in-memory document with a reader and writers
// of our own (the system reads NaN/Infinity and writes numbers its own way).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace davu {

using Json = nlohmann::ordered_json;

// Platform text line end ("\r\n" on Windows).
#ifdef _WIN32
inline constexpr std::string_view FIM_LINHA = "\r\n";
#else
inline constexpr std::string_view FIM_LINHA = "\n";
#endif

inline constexpr int JSON_PROFUNDIDADE_MAX = 1000;

// Reads one JSON text (RFC 8259 plus the bare words NaN, Infinity, -Infinity).
//  - keeps key order; a repeated key keeps its first position and its last value;
//  - integers stay integers (int64, or uint64 above INT64_MAX); an integer
//    beyond 64 bits is read as a double; numbers with "." or an exponent are doubles;
//  - whitespace between tokens: space, tab, LF, CR; anything after the value
//    but whitespace is an error ("Extra data");
//  - control characters inside strings are refused; \uXXXX escapes decoded
//    (surrogate pairs joined);
//  - nesting deeper than JSON_PROFUNDIDADE_MAX fails (no recursion overflow).
// Failures throw Falha with kind "ErroJson" and a message in the usual form
// "Expecting value: line 1 column 1 (char 0)".
Json ler_json(std::string_view texto);

enum class Escape {
    // Non-ASCII kept as UTF-8; a lone surrogate (held as three bytes since a
    // "\ud800" escape was read), which has no UTF-8 form, written as its \u
    // escape: the text is always valid UTF-8 and reads back to the same value.
    utf8_valido,
    // Non-ASCII kept byte for byte, lone surrogates included, for a caller
    // that checks the text itself and refuses what is not UTF-8.
    utf8,
    // Every character outside 0x20..0x7E escaped as \uXXXX (lowercase hex, surrogate pairs).
    ascii,
};

// One line: ", " between items, ": " after keys, no line end.
// Floats: shortest text that reads back, ".0" when whole, exponent form below
// 1e-4 and from 1e16 up ("1e-05", "1e+16"); NaN, Infinity, -Infinity as bare words.
// Strings escape '"', '\\', \b \t \n \f \r, other controls as \u00XX.
std::string escrever_json(const Json& doc, Escape escape = Escape::utf8_valido);

// The same one-line form appended to `destino`: a whole value, or a text as a
// JSON string.
void acrescentar_json(std::string& destino, const Json& v, Escape escape = Escape::utf8_valido);
void acrescentar_texto_json(std::string& destino, std::string_view texto, Escape escape = Escape::utf8_valido);

// Indented form: each member / element on its own line, indented by one blank
// per nesting level; "," after every item but the last; ": " after keys;
// empty arrays and objects as [] and {}; no line end after the last brace.
std::string escrever_json_indentado(const Json& doc, std::string_view fim_linha = FIM_LINHA,
                                    Escape escape = Escape::utf8_valido);

// The float text used by the writers (finite values): same as texto_float.
std::string json_float(double v);
// The same appended to `destino`, NaN and the infinities as the bare words.
void acrescentar_float_json(std::string& destino, double v);

}  // namespace davu
