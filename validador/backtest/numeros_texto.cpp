// Numbers read from loosely typed document values and from number texts,
// the way the app's script and Python's float() read them.
#include "validador/backtest/numeros_texto.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "comum/numeros.h"
#include "comum/unicode.h"

namespace davu {

namespace {

bool igual_sem_caixa(std::u32string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        char32_t c = a[k];
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
        if (c != static_cast<char32_t>(b[k])) return false;
    }
    return true;
}

// Digits from s[k] with single underscores between digits, appended to
// `texto` as ASCII digits; advances k, gives the count of digits.
size_t digitos(std::u32string_view s, size_t& k, std::string& texto) {
    size_t n = 0;
    while (k < s.size()) {
        const int v = valor_digito(s[k]);
        if (v >= 0) {
            texto.push_back(static_cast<char>('0' + v));
            ++n;
            ++k;
        } else if (s[k] == U'_' && n > 0 && k + 1 < s.size() && valor_digito(s[k + 1]) >= 0) {
            ++k;
        } else {
            break;
        }
    }
    return n;
}

// The unsigned decimal number at s[i] to the end of s (digits, optional point
// and fraction with a digit on one side at least, optional exponent) into
// `texto` in from_chars' syntax, with its exponent saturated (only to tell
// overflow from underflow); false when s is not one.
bool texto_decimal(std::u32string_view s, size_t i, std::string& texto, int64_t& expoente) {
    const size_t inteiros = digitos(s, i, texto);
    size_t fracao = 0;
    if (i < s.size() && s[i] == U'.') {
        texto.push_back('.');
        ++i;
        fracao = digitos(s, i, texto);
    }
    if (inteiros + fracao == 0) return false;
    expoente = 0;
    if (i < s.size() && (s[i] == U'e' || s[i] == U'E')) {
        texto.push_back('e');
        ++i;
        bool exp_neg = false;
        if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) {
            exp_neg = s[i] == U'-';
            texto.push_back(static_cast<char>(s[i]));
            ++i;
        }
        const size_t ini = texto.size();
        if (digitos(s, i, texto) == 0) return false;
        for (size_t k = ini; k < texto.size(); ++k)
            if (expoente < 100000000) expoente = expoente * 10 + (texto[k] - '0');
        if (exp_neg) expoente = -expoente;
    }
    return i == s.size();
}

// A decimal text out of the range of doubles, as a correctly rounded reader
// gives it: an infinity when too large, zero when too small.
double fora_da_faixa(const std::string& texto, int64_t expoente) {
    int64_t pos_ponto = 0, primeiro = -1, k = 0;
    bool ponto = false;
    for (char c : texto) {
        if (c == 'e') break;
        if (c == '.') {
            ponto = true;
            continue;
        }
        if (!ponto) ++pos_ponto;
        if (c != '0' && primeiro < 0) primeiro = k;
        ++k;
    }
    if (primeiro < 0) return 0.0;
    const int64_t magnitude = expoente + (pos_ponto - primeiro);
    return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// Python float() text syntax, after the caller has stripped the blanks:
// sign, then digits with single "_" between two digits, optional point and
// fraction (a digit on one side at least), optional exponent; or inf/infinity/nan.
// Any script's decimal digits count at their value. Returns false when the
// text is not a number.
bool ler_float(std::u32string_view s, double& saida) {
    size_t i = 0;
    bool negativo = false;
    if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) {
        negativo = s[i] == U'-';
        ++i;
    }
    const std::u32string_view resto = s.substr(i);
    if (igual_sem_caixa(resto, "inf") || igual_sem_caixa(resto, "infinity")) {
        saida = negativo ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (igual_sem_caixa(resto, "nan")) {
        saida = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    std::string texto;
    int64_t expoente = 0;
    if (!texto_decimal(s, i, texto, expoente)) return false;
    double v = 0.0;
    const auto r = std::from_chars(texto.data(), texto.data() + texto.size(), v);
    if (r.ec == std::errc::result_out_of_range) v = fora_da_faixa(texto, expoente);
    else if (r.ec != std::errc() || r.ptr != texto.data() + texto.size()) return false;
    saida = negativo ? -v : v;
    return true;
}

}  // namespace

std::u32string aparar_numero(std::u32string_view s) {
    auto branco = [](char32_t c) { return eh_espaco(c) && !(c >= 0x1C && c <= 0x1F); };
    size_t a = 0, b = s.size();
    while (a < b && branco(s[a])) ++a;
    while (b > a && branco(s[b - 1])) --b;
    return std::u32string(s.substr(a, b - a));
}

double js_num(const Json& x, double padrao) {
    switch (x.type()) {
        case Json::value_t::number_integer: return static_cast<double>(x.get<int64_t>());
        case Json::value_t::number_unsigned: return static_cast<double>(x.get<uint64_t>());
        case Json::value_t::number_float: return x.get<double>();
        case Json::value_t::boolean: return x.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::string: {
            const std::u32string t = aparar_numero(decodificar_utf8(x.get_ref<const std::string&>()));
            double v = 0.0;
            return ler_float(t, v) ? v : padrao;
        }
        default: return padrao;
    }
}

int64_t js_int_min1(const Json& x) {
    double v = js_num(x);
    if (!std::isfinite(v) || v == 0.0) v = 1.0;
    const double r = std::floor(v + 0.5);
    if (r < 1.0) return 1;
    // Above 2^63 it saturates; callers only compare with a few hundred.
    return saturar_int64(r);
}

}  // namespace davu
