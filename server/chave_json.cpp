/*
 * Turns JSON values into object keys and into lists that can be walked, throwing Falha for kinds
 * that do not fit.
 */
#include "server/chave_json.h"

#include "comum/erros.h"
#include "comum/unicode.h"

namespace davu {

std::string chave_json(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_array() || v.is_object())
        throw Falha(std::string("tipo não serve de chave: ") + (v.is_array() ? "lista" : "objeto"), TipoErro::tipo);
    // The number 1 and the text "1" therefore give the same key.
    return escrever_json(v);
}

Json elementos(const Json& v) {
    if (v.is_array()) return v;
    Json r = Json::array();
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) r.push_back(it.key());
        return r;
    }
    if (v.is_string()) {
        // Splits by code point, so a letter followed by a combining accent gives two elements.
        for (const char32_t c : decodificar_utf8(v.get_ref<const std::string&>()))
            r.push_back(codificar_utf8(std::u32string(1, c)));
        return r;
    }
    throw Falha("valor não é uma lista", TipoErro::tipo);
}

}  // namespace davu
