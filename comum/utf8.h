#pragma once
// One step of UTF-8 decoding with the standard replacement rule: an invalid
// sequence is consumed up to (not including) its first offending byte.
// Internal to comum/ (the reader, the writers and the Unicode helpers).
#include <cstddef>
#include <string_view>

namespace davu::utf8 {

enum class Defeito { nenhum, inicio_invalido, continuacao_invalida, fim_inesperado };

struct Passo {
    char32_t c;     // the code point, or U+FFFD
    size_t fim;     // index after the consumed bytes
    Defeito defeito;
};

// With `substitutos`, the three-byte forms of U+D800..U+DFFF are accepted
// (lone surrogates kept from "\ud800" escapes travel that way).
inline Passo passo(std::string_view s, size_t i, bool substitutos = false) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, i + 1, Defeito::nenhum};
    int n;
    unsigned lo = 0x80, hi = 0xBF;
    char32_t c;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2; c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3; c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED && !substitutos) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4; c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, i + 1, Defeito::inicio_invalido};
    }
    size_t j = i + 1;
    for (int k = 1; k < n; ++k, ++j) {
        if (j >= s.size()) return {0xFFFD, j, Defeito::fim_inesperado};
        const auto b = static_cast<unsigned char>(s[j]);
        if (b < lo || b > hi) return {0xFFFD, j, Defeito::continuacao_invalida};
        lo = 0x80; hi = 0xBF;
        c = (c << 6) | (b & 0x3F);
    }
    return {c, j, Defeito::nenhum};
}

// Appends a code point (surrogates included, as three bytes).
template <class S>
inline void acrescentar(S& d, char32_t c) {
    if (c < 0x80) {
        d.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        d.push_back(static_cast<char>(0xC0 | (c >> 6)));
        d.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        d.push_back(static_cast<char>(0xE0 | (c >> 12)));
        d.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        d.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        d.push_back(static_cast<char>(0xF0 | (c >> 18)));
        d.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        d.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        d.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace davu::utf8
