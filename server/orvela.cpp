// GET "/api/validador/orvela": the pattern analysis with the current barrier
// adjustments (the adjustment file is read at every request).
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "comum/arquivos.h"
#include "comum/erros.h"
#include "comum/numeros.h"
#include "comum/programa.h"
#include "comum/texto.h"
#include "server/campos.h"
#include "server/chave_json.h"
#include "server/contexto.h"
#include "server/handler.h"

namespace davu {

namespace {

// Takes a number in the forms a JSON file may give it: booleans count as 1 or 0, a fraction is cut
// toward zero (-2.7 gives -2) and a string is parsed. Null, arrays and objects throw.
int64_t inteiro_de(const Json& d) {
    if (d.is_number_integer() && !d.is_number_unsigned()) return d.get<int64_t>();
    if (d.is_number_unsigned()) return static_cast<int64_t>(d.get<uint64_t>());
    if (d.is_boolean()) return d.get<bool>() ? 1 : 0;
    if (d.is_number_float()) {
        const double v = std::trunc(d.get<double>());
        if (!std::isfinite(v)) throw Falha("número não finito", TipoErro::valor);
        // The bound is 2^63, the first double above the int64_t range; converting it or more would
        // be undefined, so the value is clamped.
        if (v >= 9.2233720368547758e18) return INT64_MAX;
        if (v < -9.2233720368547758e18) return INT64_MIN;
        return static_cast<int64_t>(v);
    }
    if (d.is_string()) return ler_inteiro(d.get_ref<const std::string&>());
    throw Falha("valor não é um número inteiro", TipoErro::tipo);
}

// Adds up "d" for each "sid": two items of one sid with 2 and -5 leave -3. A missing, empty or
// null "items" gives an empty object, while one malformed item fails the whole sum, so no partial
// total is returned.
Json ajustes(const std::string& caminho) {
    const Json adj = ler_json(ler_arquivo(caminho));
    if (!adj.is_object()) throw Falha("o arquivo de ajustes não é um objeto", TipoErro::tipo);
    Json soma = Json::object();
    const auto it = adj.find("items");
    if (it == adj.end() || falso(*it)) return soma;
    for (const Json& item : elementos(*it)) {
        if (!item.is_object()) throw Falha("item não é um objeto", TipoErro::tipo);
        const auto sid = item.find("sid");
        if (sid == item.end()) throw Falha("'sid'", TipoErro::chave);
        const auto d = item.find("d");
        if (d == item.end()) throw Falha("'d'", TipoErro::chave);
        const std::string chave = chave_json(*sid);
        const int64_t valor = inteiro_de(*d);
        const int64_t atual = soma.contains(chave) ? soma[chave].get<int64_t>() : 0;
        soma[chave] = soma_circular(atual, valor);
    }
    return soma;
}

}  // namespace

void Handler::_rota_orvela() {
    const std::string caminho = juntar(juntar(ctx_.config.pasta, "validador"), "orvela_padroes.json");
    std::error_code ec;
    // With `ec` the test does not throw: a path that cannot be examined gets the same 404 as an
    // absent one.
    if (!std::filesystem::exists(caminho_utf8(caminho), ec)) {
        Json r = Json::object();
        r["erro"] = "análise do ORVELA ainda não gerada";
        _json(r, 404);
        return;
    }
    Json doc = ler_json(ler_arquivo(caminho));  // unreadable: no answer
    const std::string adj = ler_variavel("ORVELA_ADJ").value_or(std::string(ORVELA_ADJ_PADRAO));
    Json atual;
    // A failure in the adjustments does not cost the client the analysis: "adj_atual" goes out as
    // null, distinct from the empty object of a file with no items.
    try {
        atual = ajustes(adj);
    } catch (const std::exception&) {
        atual = nullptr;
    }
    // Checked before the key is set, since setting a key on a null document would turn it into an
    // object.
    if (!doc.is_object()) throw Falha("a análise do ORVELA não é um objeto", TipoErro::tipo);
    doc["adj_atual"] = std::move(atual);
    _json(doc);
}

}  // namespace davu
