/*
 * Turns the page's loosely typed answer into a count, adds the hub's count and words the quit
 * question from the total.
 */
#include "agente/saida.h"

#include <cmath>
#include <limits>

#include "comum/erros.h"
#include "comum/numeros.h"
#include "comum/texto.h"
#include "server/campos.h"

namespace davu {

std::optional<int64_t> contagem_tela(const Json& r) {
    // Takes null and empty lists or objects as 0; filled ones fall through to nullopt at the end.
    if (falso(r)) return 0;
    if (r.is_boolean()) return 1;
    // An unsigned value above INT64_MAX would turn negative in the plain conversion.
    if (r.is_number_integer()) return r.is_number_unsigned() && r.get<uint64_t>() > uint64_t(INT64_MAX)
                                          ? INT64_MAX
                                          : r.get<int64_t>();
    if (r.is_number_float()) {
        const double d = r.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return saturar_int64(d);
    }
    if (r.is_string()) {
        try {
            return ler_inteiro(r.get<std::string>());
        } catch (const Falha&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

int64_t total_rodando(int64_t hub, int64_t tela) {
    int64_t t = 0;
    // A sum overflows only when both terms have the same sign, so tela's sign tells the direction:
    // INT64_MAX plus 1 stays INT64_MAX.
    if (__builtin_add_overflow(hub, tela, &t)) return tela > 0 ? INT64_MAX : INT64_MIN;
    return t;
}

std::string texto_pergunta(int64_t total) {
    if (total == 0) return "Sair do ORVELA Davu?";
    return std::to_string(total) + " caixinha(s) operando neste PC. Sair do Davu e parar tudo?";
}

}  // namespace davu
