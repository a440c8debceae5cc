// GET "/api/validador/ocorrencias", POST "/api/validador/guardar" and
// "/api/validador/apagar": an analysis's occurrences from memory or its file.
#include "server/salvas.h"

#include <filesystem>
#include <system_error>

#include "comum/arquivos.h"
#include "comum/erros.h"
#include "server/campos.h"
#include "server/contexto.h"
#include "server/estado.h"
#include "server/handler.h"

namespace davu {

namespace fs = std::filesystem;

bool rid_valido(std::string_view rid) {
    if (rid.empty()) return false;
    for (const char c : rid)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string arquivo_salvo(const Configuracao& c, const std::string& rid) { return juntar(c.salvas, rid + ".json"); }

namespace {

// A name the file system refuses (too long, say) counts as no file.
bool existe(const std::string& caminho) {
    std::error_code ec;
    return fs::exists(caminho_utf8(caminho), ec);
}

}  // namespace

void Handler::_rota_ocorrencias() {
    const std::string rid = campo_consulta(consulta_do_alvo(pedido_.alvo), "rid").value_or("");
    if (const auto lista = ctx_.OCORR.buscar(rid)) {
        _json_texto(lista->texto());
        return;
    }
    if (rid_valido(rid)) {
        const std::string caminho = arquivo_salvo(ctx_.config, rid);
        if (existe(caminho)) {
            _json(ler_json(ler_arquivo(caminho)));
            return;
        }
    }
    _json(Json{{"erro", "ocorrências não encontradas (o servidor foi reiniciado antes de salvar a análise)"}}, 404);
}

void Handler::_rota_salvas(bool apagar) {
    const std::string rid = campo_consulta(consulta_do_alvo(pedido_.alvo), "rid").value_or("");
    if (!rid_valido(rid)) {
        _json(Json{{"erro", "id inválido"}}, 400);
        return;
    }
    const std::string caminho = arquivo_salvo(ctx_.config, rid);
    if (apagar) {
        if (existe(caminho)) {
            // Only files are deleted; a folder of that name is a failure, not a saved analysis.
            if (fs::is_directory(caminho_utf8(caminho))) throw Falha("é uma pasta: " + caminho, TipoErro::arquivo);
            fs::remove(caminho_utf8(caminho));
        }
    } else {
        const auto lista = ctx_.OCORR.buscar(rid);
        if (!lista) {
            _json(Json{{"erro", "análise não está mais na memória do servidor"}}, 404);
            return;
        }
        fs::create_directories(caminho_utf8(ctx_.config.salvas));
        // A write that fails part-way leaves the previous copy, never half a file.
        gravar_arquivo_atomico(caminho, lista->texto());
    }
    _json(Json{{"ok", true}});
}

}  // namespace davu
