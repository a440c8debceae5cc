#pragma once
// Unicode helpers (ICU underneath).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace davu {

// Decodes UTF-8 into code points; invalid sequences become U+FFFD.
std::u32string decodificar_utf8(std::string_view s);
bool utf8_valido(std::string_view s);
// The text as valid UTF-8 for a console or a plain-text file: a lone surrogate
// (three bytes, as a "\ud800" escape is kept) becomes one "?", and so does
// each byte of a sequence that is not UTF-8.
std::string texto_para_saida(std::string_view s);
std::string codificar_utf8(std::u32string_view s);
void acrescentar_utf8(std::string& destino, char32_t c);

// Full upper-casing (ß -> SS), locale-independent.
std::string maiusculas(std::string_view s);

// Decimal digit value (0..9) of any script's decimal digit (Unicode Nd), else -1.
int valor_digito(char32_t c);
bool eh_digito(char32_t c);

// The one whitespace set: U+0009..U+000D, U+001C..U+001F, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool eh_espaco(char32_t c);

// Removes that whitespace from both ends.
std::u32string aparar(std::u32string_view s);
std::string aparar(std::string_view s);

}  // namespace davu
