#include "validador/backtest/timer.h"

#include <string_view>

#include "comum/erros.h"
#include "comum/numeros.h"
#include "comum/texto.h"
#include "comum/unicode.h"

namespace davu {

namespace {

struct Campo {
    std::string_view nome;
    int64_t lim;
};
constexpr Campo CAMPOS[3] = {{"hora", 23}, {"minuto", 59}, {"segundo", 59}};

// Splits at every ":" (an empty text is one empty field).
std::vector<std::u32string> partir(const std::u32string& s) {
    std::vector<std::u32string> out(1);
    for (char32_t c : s) {
        if (c == U':') out.emplace_back();
        else out.back().push_back(c);
    }
    return out;
}

// "X" or "XX" -> null; one or two decimal digits (any script) within the
// limit -> the value; anything else -> nothing.
std::optional<Json> ler_campo(const std::u32string& f, int64_t lim) {
    if (f == U"X" || f == U"XX") return Json(nullptr);
    if (f.empty() || f.size() > 2) return std::nullopt;
    int64_t v = 0;
    for (char32_t c : f) {
        const int x = valor_digito(c);
        if (x < 0) return std::nullopt;
        v = v * 10 + x;
    }
    if (v > lim) return std::nullopt;
    return Json(v);
}

}  // namespace

Json parse_timer(const Json& txt) {
    const std::string s = txt.is_null() ? std::string() : texto_valor(txt);
    const std::u32string norm = decodificar_utf8(maiusculas(aparar(s)));
    std::vector<std::u32string> campos = partir(norm);
    for (auto& f : campos) f = aparar(std::u32string_view(f));
    if (campos.size() == 1) campos.insert(campos.begin(), 2, U"XX");
    if (campos.size() != 3) throw ErroMensagem("TIMER: use HH:MM:SS (ex.: XX:XX:10)");
    Json out = Json::array();
    for (size_t k = 0; k < 3; ++k) {
        std::optional<Json> v = ler_campo(campos[k], CAMPOS[k].lim);
        if (!v) {
            throw ErroMensagem("TIMER: " + std::string(CAMPOS[k].nome) + " inválido \"" +
                               codificar_utf8(campos[k]) + "\" (use 0 a " + std::to_string(CAMPOS[k].lim) +
                               " ou XX)");
        }
        out.push_back(std::move(*v));
    }
    if (out[0].is_null() && out[1].is_null() && out[2].is_null()) {
        throw ErroMensagem("TIMER: defina ao menos o segundo (ex.: XX:XX:10)");
    }
    return out;
}

std::string texto_timer(const Json& txt) {
    Json t;
    try {
        t = parse_timer(txt);
    } catch (const ErroMensagem&) {
        return falso(txt) ? std::string() : texto_valor(txt);
    }
    std::string out;
    for (size_t k = 0; k < 3; ++k) {
        if (k > 0) out += ':';
        if (t[k].is_null()) {
            out += "XX";
        } else {
            const int64_t v = t[k].get<int64_t>();
            out += static_cast<char>('0' + v / 10);
            out += static_cast<char>('0' + v % 10);
        }
    }
    return out;
}

Timer timer_de(const Json& c) {
    if (!c.is_array() || c.size() != 3) throw Falha("timer compilado inválido: " + texto_valor(c), TipoErro::valor);
    Timer t;
    std::optional<int64_t>* alvo[3] = {&t.hora, &t.minuto, &t.segundo};
    for (size_t k = 0; k < 3; ++k) {
        if (c[k].is_null()) continue;
        if (!c[k].is_number_integer()) throw Falha("timer compilado inválido: " + texto_valor(c), TipoErro::valor);
        *alvo[k] = c[k].get<int64_t>();
    }
    return t;
}

bool timer_casa(const Timer& t, int64_t e) {
    if (t.hora && mod_piso(div_piso(e, 3600), 24) != *t.hora) return false;
    if (t.minuto && mod_piso(div_piso(e, 60), 60) != *t.minuto) return false;
    if (t.segundo && mod_piso(e, 60) != *t.segundo) return false;
    return true;
}

void aplicar_timer(MascaraGatilhos& ok, const std::vector<int64_t>& e, const Json& compilado) {
    const Timer t = timer_de(compilado);
    const size_t n = std::min(ok.size(), e.size());
    // One independent pass per set field.
    if (t.hora) {
        const int64_t h = *t.hora;
        for (size_t i = 0; i < n; ++i) ok[i] &= static_cast<uint8_t>(mod_piso(div_piso(e[i], 3600), 24) == h);
    }
    if (t.minuto) {
        const int64_t m = *t.minuto;
        for (size_t i = 0; i < n; ++i) ok[i] &= static_cast<uint8_t>(mod_piso(div_piso(e[i], 60), 60) == m);
    }
    if (t.segundo) {
        const int64_t s = *t.segundo;
        for (size_t i = 0; i < n; ++i) ok[i] &= static_cast<uint8_t>(mod_piso(e[i], 60) == s);
    }
}

MascaraGatilhos cond_timer(const Mercado& M, const Json& compilado) {
    MascaraGatilhos ok(static_cast<size_t>(M.T), 1);
    aplicar_timer(ok, M.e, compilado);
    return ok;
}

}  // namespace davu
