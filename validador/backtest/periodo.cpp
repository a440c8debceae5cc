#include "validador/backtest/periodo.h"

#include <limits>
#include <string>

#include "comum/datas.h"
#include "comum/erros.h"
#include "comum/texto.h"
#include "comum/unicode.h"

namespace davu {

namespace {

// Reads a run of min..max decimal digits (any script) at `i`.
bool ler_campo(const std::u32string& t, size_t& i, int min, int max, int64_t& valor) {
    int n = 0;
    int64_t v = 0;
    while (i < t.size() && n < max) {
        const int d = valor_digito(t[i]);
        if (d < 0) break;
        v = v * 10 + d;
        ++i;
        ++n;
    }
    if (n < min) return false;
    valor = v;
    return true;
}

bool literal(const std::u32string& t, size_t& i, char32_t c) {
    if (i >= t.size() || t[i] != c) return false;
    ++i;
    return true;
}

// The three patterns in their order; `so_data` tells which one fitted.
std::optional<int64_t> ler_data_hora(const std::u32string& t, bool& so_data) {
    struct Forma {
        bool hora, segundo;
    };
    for (const Forma f : {Forma{true, true}, Forma{true, false}, Forma{false, false}}) {
        size_t i = 0;
        int64_t ano = 0, mes = 0, dia = 0, hora = 0, minuto = 0, segundo = 0;
        if (!ler_campo(t, i, 4, 4, ano) || !literal(t, i, U'-') || !ler_campo(t, i, 1, 2, mes) ||
            !literal(t, i, U'-') || !ler_campo(t, i, 1, 2, dia)) {
            continue;
        }
        if (f.hora) {
            const size_t antes = i;
            while (i < t.size() && eh_espaco(t[i])) ++i;
            if (i == antes) continue;
            if (!ler_campo(t, i, 1, 2, hora) || !literal(t, i, U':') || !ler_campo(t, i, 1, 2, minuto)) continue;
            if (f.segundo && (!literal(t, i, U':') || !ler_campo(t, i, 1, 2, segundo))) continue;
        }
        if (i != t.size()) continue;
        // Year 0 does not exist in the civil calendar.
        if (ano < 1 || mes < 1 || mes > 12 || !data_valida(ano, static_cast<int>(mes), static_cast<int>(dia))) {
            continue;
        }
        if (hora > 23 || minuto > 59 || segundo > 59) continue;
        so_data = !f.hora;
        return epoch_de_utc(DataHora{ano, static_cast<int>(mes), static_cast<int>(dia), static_cast<int>(hora),
                                     static_cast<int>(minuto), static_cast<int>(segundo)});
    }
    return std::nullopt;
}

// Epoch digits; nothing when the text is empty or a character is not a digit.
// A value past 64 bits stays the largest epoch: it lies after every tick, as
// the number itself would.
std::optional<int64_t> ler_digitos(const std::u32string& t) {
    if (t.empty()) return std::nullopt;
    for (char32_t c : t) {
        if (valor_digito(c) < 0) return std::nullopt;
    }
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    int64_t v = 0;
    for (char32_t c : t) {
        const int d = valor_digito(c);
        if (v > (MAX - d) / 10) return MAX;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

std::optional<int64_t> data_ep(const Json& txt, bool fim) {
    if (txt.is_null()) return std::nullopt;
    const std::string dado = texto_valor(txt);
    const std::u32string t = aparar(decodificar_utf8(dado));

    if (auto v = ler_digitos(t)) return v;
    bool so_data = false;
    if (auto v = ler_data_hora(t, so_data)) return (fim && so_data) ? *v + SEGUNDOS_DIA : *v;
    throw PedidoSaida("data inválida: " + dado + " (use AAAA-MM-DD ou AAAA-MM-DD HH:MM, UTC)");
}

}  // namespace davu
