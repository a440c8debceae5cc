// Unicode helpers. Case mapping and digit classes come from ICU; the UTF-8
// steps are the standard ones (maximal invalid subpart -> one U+FFFD).
#include "comum/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>

#include "comum/utf8.h"

namespace davu {

std::u32string decodificar_utf8(std::string_view s) {
    std::u32string r;
    r.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto p = utf8::passo(s, i);
        r.push_back(p.c);
        i = p.fim;
    }
    return r;
}

bool utf8_valido(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto p = utf8::passo(s, i);
        if (p.defeito != utf8::Defeito::nenhum) return false;
        i = p.fim;
    }
    return true;
}

namespace {

// The end of the run of ASCII bytes that starts at i, eight bytes at a time.
size_t fim_ascii(std::string_view s, size_t i) {
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ULL) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace

std::string texto_para_saida(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        // Whole runs of ASCII at once: a report or a CSV file is almost all ASCII.
        const size_t j = fim_ascii(s, i);
        r.append(s.data() + i, j - i);
        i = j;
        if (i == s.size()) break;
        const auto p = utf8::passo(s, i, true);
        if (p.defeito != utf8::Defeito::nenhum) {
            r.append(p.fim - i, '?');
        } else if (p.c >= 0xD800 && p.c <= 0xDFFF) {
            r.push_back('?');
        } else {
            r.append(s.data() + i, p.fim - i);
        }
        i = p.fim;
    }
    return r;
}

void acrescentar_utf8(std::string& destino, char32_t c) {
    // Surrogates and values beyond U+10FFFF have no UTF-8 form.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    utf8::acrescentar(destino, c);
}

std::string codificar_utf8(std::u32string_view s) {
    std::string r;
    r.reserve(s.size());
    for (char32_t c : s) acrescentar_utf8(r, c);
    return r;
}

std::string maiusculas(std::string_view s) {
    // Root locale: the unconditional full mappings, the same on every machine.
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string r;
    u.toUTF8String(r);
    return r;
}

int valor_digito(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1;
    if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return -1;
    return u_charDigitValue(static_cast<UChar32>(c));
}

bool eh_digito(char32_t c) { return valor_digito(c) >= 0; }

bool eh_espaco(char32_t c) {
    if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string aparar(std::u32string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && eh_espaco(s[a])) ++a;
    while (b > a && eh_espaco(s[b - 1])) --b;
    return std::u32string(s.substr(a, b - a));
}

std::string aparar(std::string_view s) {
    // Keeps the bytes between the first and the last non-blank character as they are.
    size_t i = 0, ini = std::string_view::npos, fim = 0;
    while (i < s.size()) {
        const auto p = utf8::passo(s, i);
        if (!eh_espaco(p.c)) {
            if (ini == std::string_view::npos) ini = i;
            fim = p.fim;
        }
        i = p.fim;
    }
    if (ini == std::string_view::npos) return {};
    return std::string(s.substr(ini, fim - ini));
}

}  // namespace davu
