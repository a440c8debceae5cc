#include "validador/backtest/porcentagem.h"

#include <cmath>
#include <optional>
#include <string>

#include "comum/erros.h"
#include "comum/texto.h"
#include "comum/unicode.h"
#include "validador/backtest/tabelas.h"

namespace davu {

namespace {

enum class Item { up, down, par, impar, digito };

// A whole decimal number as int() reads it: blanks around, one sign, digits
// of any script with single "_" between two of them. Values beyond a digit
// saturate (they never occur anyway). Nothing when it is no whole number.
std::optional<int64_t> ler_inteiro(const std::string& texto) {
    const std::u32string s = aparar_numero(decodificar_utf8(texto));
    size_t k = 0;
    bool neg = false;
    if (k < s.size() && (s[k] == U'+' || s[k] == U'-')) {
        neg = s[k] == U'-';
        ++k;
    }
    int64_t v = 0;
    size_t nd = 0;
    for (; k < s.size(); ++k) {
        const int x = valor_digito(s[k]);
        if (x >= 0) {
            if (v < 1000) v = v * 10 + x;
            ++nd;
        } else if (s[k] == U'_' && nd > 0 && k + 1 < s.size() && valor_digito(s[k + 1]) >= 0) {
            continue;
        } else {
            return std::nullopt;
        }
    }
    if (nd == 0) return std::nullopt;
    return neg ? -v : v;
}

int64_t janela(const Json& y) {
    if (y.is_number_integer()) return y.get<int64_t>();
    const double v = js_num(y);
    if (!(v >= 1.0 && v <= 500.0) || v != std::floor(v)) {
        throw Falha("janela da porcentagem inválida: " + texto_valor(y), TipoErro::valor);
    }
    return static_cast<int64_t>(v);
}

}  // namespace

MascaraGatilhos cond_pct(const Mercado& M, const Json& c) {
    if (!c.is_object()) throw Falha("condição de porcentagem inválida: " + texto_valor(c), TipoErro::valor);
    const size_t T = static_cast<size_t>(M.T);
    if (M.hlen.size() != T || M.dir.size() != T || M.d.size() != T) {
        throw Falha("série sem os dados dos gatilhos", TipoErro::valor);
    }
    auto valor = [&](const char* k) { return c.contains(k) ? c[k] : Json(nullptr); };

    const std::string it = texto_valor(valor("percent_item"));
    Item item = Item::digito;
    int64_t alvo = 0;
    if (it == "UP") item = Item::up;
    else if (it == "DOWN") item = Item::down;
    else if (it == "EVEN") item = Item::par;
    else if (it == "ODD") item = Item::impar;
    else {
        std::optional<int64_t> v = ler_inteiro(it);
        if (!v) throw Falha("Item da porcentagem inválido: " + it, TipoErro::valor);
        alvo = *v;
    }

    const int64_t Y = janela(valor("percent_window"));
    if (Y < 1) throw Falha("janela da porcentagem inválida: " + texto_valor(valor("percent_window")), TipoErro::valor);
    const double X = js_num(valor("percent_count"));

    // a: the item per tick.
    std::vector<uint8_t> a(T);
    const int8_t* d = M.d.data();
    const int8_t* dir = M.dir.data();
    switch (item) {
        case Item::up: for (size_t t = 0; t < T; ++t) a[t] = dir[t] == 1; break;
        case Item::down: for (size_t t = 0; t < T; ++t) a[t] = dir[t] == -1; break;
        case Item::par: for (size_t t = 0; t < T; ++t) a[t] = (d[t] & 1) == 0; break;
        case Item::impar: for (size_t t = 0; t < T; ++t) a[t] = (d[t] & 1) == 1; break;
        case Item::digito: for (size_t t = 0; t < T; ++t) a[t] = d[t] == alvo; break;
    }

    // cs[i] = occurrences among the first i ticks; n[t] = occurrences among t-Y+1..t.
    std::vector<int64_t> cs(T + 1, 0);
    for (size_t t = 0; t < T; ++t) cs[t + 1] = cs[t] + a[t];
    std::vector<int64_t> n(T, 0);
    const size_t y = static_cast<size_t>(Y);
    if (y <= T)
        for (size_t t = y - 1; t < T; ++t) n[t] = cs[t + 1] - cs[t + 1 - y];

    const Json op = valor("percent_operator");
    const bool exato = op.is_string() && op.get_ref<const std::string&>() == "EXATAMENTE";
    const bool maior = op.is_string() && op.get_ref<const std::string&>() == "MAIOR OU IGUAL";
    MascaraGatilhos ok(T);
    const int64_t* h = M.hlen.data();
    if (exato) {
        for (size_t t = 0; t < T; ++t) ok[t] = (static_cast<double>(n[t]) == X) & (h[t] >= Y);
    } else if (maior) {
        for (size_t t = 0; t < T; ++t) ok[t] = (static_cast<double>(n[t]) >= X) & (h[t] >= Y);
    } else {
        for (size_t t = 0; t < T; ++t) ok[t] = (static_cast<double>(n[t]) <= X) & (h[t] >= Y);
    }
    return ok;
}

}  // namespace davu
