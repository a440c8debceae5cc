/*
 * Splits a request target into path and query, finds fields in the query, converts percent-escapes
 * both ways and parses whole numbers. A lookup cuts the query at "&" and "=" first and decodes the
 * pieces afterwards, so an escaped separator stays part of its name or value. The functions share
 * no state; the two that split the target return views into the caller's text, which must outlive
 * them.
 */
#include "server/campos.h"

#include <limits>

#include "comum/erros.h"
#include "comum/unicode.h"

namespace davu {

namespace {

int valor_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string decodificar_percent(std::string_view s, bool mais_espaco) {
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%' && i + 2 < s.size()) {
            const int a = valor_hex(s[i + 1]), b = valor_hex(s[i + 2]);
            if (a >= 0 && b >= 0) {
                // "%41" gives 4 * 16 + 1 = 65, "A". The result is not scanned again, so "%2541"
                // yields "%41".
                r.push_back(static_cast<char>(a * 16 + b));
                i += 2;
                continue;
            }
        }
        r.push_back(mais_espaco && c == '+' ? ' ' : c);
    }
    return r;
}

std::string decodificar_consulta(std::string_view s) {
    // Escapes go first: "%C3%A9" is one character only once both its bytes stand together.
    const std::string bytes = decodificar_percent(s, true);
    if (utf8_valido(bytes)) return bytes;
    return codificar_utf8(decodificar_utf8(bytes));
}

std::optional<std::string> campo_consulta(std::string_view consulta, std::string_view nome) {
    size_t ini = 0;
    // The bound includes the size because ini may land there after a trailing "&"; substr then
    // gives an empty piece, and the next step ends the loop.
    while (ini <= consulta.size()) {
        size_t fim = consulta.find('&', ini);
        if (fim == std::string_view::npos) fim = consulta.size();
        const std::string_view par = consulta.substr(ini, fim - ini);
        const size_t igual = par.find('=');
        // An empty value does not end the search: in "a=&a=5" the field "a" is "5".
        if (igual != std::string_view::npos && igual + 1 < par.size()) {
            if (decodificar_consulta(par.substr(0, igual)) == nome)
                return decodificar_consulta(par.substr(igual + 1));
        }
        ini = fim + 1;
    }
    return std::nullopt;
}

std::string_view consulta_do_alvo(std::string_view alvo) {
    const size_t q = alvo.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view c = alvo.substr(q + 1);
    const size_t h = c.find('#');
    return h == std::string_view::npos ? c : c.substr(0, h);
}

std::string_view caminho_do_alvo(std::string_view alvo) {
    // Without "?", find gives npos and substr keeps the whole target.
    return alvo.substr(0, alvo.find('?'));
}

std::string codificar_percent(std::string_view s, std::string_view seguros) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string r;
    r.reserve(s.size() * 3);
    for (const char c : s) {
        // Where char is signed, a byte such as 0xC3 would be negative, and the shift below would
        // index HEX out of range.
        const auto u = static_cast<unsigned char>(c);
        const bool livre = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                           c == '_' || c == '.' || c == '-' || c == '~' ||
                           seguros.find(c) != std::string_view::npos;
        if (livre) {
            r.push_back(c);
        } else {
            r.push_back('%');
            r.push_back(HEX[u >> 4]);
            r.push_back(HEX[u & 15]);
        }
    }
    return r;
}

int64_t ler_inteiro(std::string_view texto) {
    auto invalido = [&]() {
        return Falha("número inteiro inválido: '" + std::string(texto) + "'", TipoErro::valor);
    };
    const std::u32string t = aparar(decodificar_utf8(texto));
    size_t i = 0;
    bool negativo = false;
    if (i < t.size() && (t[i] == U'+' || t[i] == U'-')) negativo = t[i++] == U'-';
    if (i >= t.size()) throw invalido();
    // Accumulate as a negative magnitude so INT64_MIN fits.
    constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
    int64_t acc = 0;
    bool saturou = false, anterior_digito = false;
    for (; i < t.size(); ++i) {
        if (t[i] == U'_') {
            // Rejects "_1", "1__0" and "1_": a digit must come before the separator and something
            // after it.
            if (!anterior_digito || i + 1 >= t.size()) throw invalido();
            anterior_digito = false;
            continue;
        }
        const int d = valor_digito(t[i]);
        if (d < 0) throw invalido();
        anterior_digito = true;
        // After saturation the loop still checks the remaining characters, so a long number ending
        // in a letter throws instead of saturating.
        if (saturou) continue;
        int64_t vezes = 0;
        // "129" passes through -1, -12 and -129; the sign is applied after the loop.
        if (__builtin_mul_overflow(acc, 10, &vezes) || __builtin_sub_overflow(vezes, d, &acc)) {
            saturou = true;
            continue;
        }
    }
    if (!anterior_digito) throw invalido();
    if (saturou) return negativo ? MIN : std::numeric_limits<int64_t>::max();
    // The magnitude 9223372036854775808 fits as a negative but cannot be negated, so the positive
    // reading is capped one lower.
    if (!negativo) return acc == MIN ? std::numeric_limits<int64_t>::max() : -acc;
    return acc;
}

}  // namespace davu
