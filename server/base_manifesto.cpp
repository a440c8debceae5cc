// GET "/api/validador/base": the markets of the compact tick base, from its manifest.
#include "comum/arquivos.h"
#include "comum/erros.h"
#include "comum/texto.h"
#include "server/chave_json.h"
#include "server/contexto.h"
#include "server/handler.h"

namespace davu {

namespace {

// Gives null for a missing field, so the array built for each market keeps its three positions.
Json campo_ou_nulo(const Json& registro, const char* nome) {
    const auto it = registro.find(nome);
    return it == registro.end() ? Json(nullptr) : *it;
}

Json mercados_da_base(const Configuracao& c) {
    const Json manifesto = ler_json(ler_arquivo(juntar(c.base_val, "manifesto.json")));
    if (!manifesto.is_object()) throw Falha("o manifesto não é um objeto", TipoErro::tipo);
    const auto m = manifesto.find("mercados");
    if (m == manifesto.end()) throw Falha("'mercados'", TipoErro::chave);
    Json r = Json::object();
    for (const Json& registro : elementos(*m)) {
        if (!registro.is_object()) throw Falha("registro de mercado não é um objeto", TipoErro::tipo);
        const auto ok = registro.find("ok");
        // Markets without a truthy "ok" are left out before "simbolo" is required, so an
        // unfinished record may lack it.
        if (ok == registro.end() || falso(*ok)) continue;
        const auto sym = registro.find("simbolo");
        if (sym == registro.end()) throw Falha("'simbolo'", TipoErro::chave);
        // When a symbol appears twice, the later record replaces the earlier one.
        r[chave_json(*sym)] = Json::array(
            {campo_ou_nulo(registro, "inicio"), campo_ou_nulo(registro, "fim"), campo_ou_nulo(registro, "n")});
    }
    return r;
}

}  // namespace

void Handler::_rota_base() {
    Json r;
    // A missing file, broken JSON and a wrong shape all end in the same 404, with the cause in its
    // text. r is assigned only when the whole manifest was read, so a partial list is never sent.
    try {
        r = mercados_da_base(ctx_.config);
    } catch (const std::exception& e) {
        Json erro = Json::object();
        erro["erro"] = std::string("base compacta não encontrada (") + e.what() + ") — rode validador\\compactar_base";
        _json(erro, 404);
        return;
    }
    _json(r);
}

}  // namespace davu
