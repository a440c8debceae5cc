// The app's data document ("/api/dados") and its daily copies.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "comum/arquivos.h"
#include "comum/datas.h"
#include "comum/erros.h"
#include "comum/texto.h"
#include "server/configuracao.h"
#include "server/handler.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace davu {

namespace fs = std::filesystem;

inline constexpr size_t COPIAS_MANTIDAS = 30;

namespace {

// Saves run one at a time: they share the temporary file's name.
std::mutex _trava_dados;

void trocar(const std::string& de, const std::string& para) {
    std::error_code ec;
    fs::rename(de, para, ec);
    if (ec) falha_troca(ec.value(), de, para);
}

// Removes one entry; a folder is not removed (the failure stops the pruning).
void apagar_entrada(const fs::path& p) {
#ifndef _WIN32
    if (::unlink(p.c_str()) != 0) falha_arquivo(errno, p.string());
#else
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(p, ec))) falha_arquivo(EISDIR, p.string());
    if (!fs::remove(p, ec) || ec) falha_arquivo(ec ? ec.value() : ENOENT, p.string());
#endif
}

void podar_copias(const fs::path& copias) {
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(copias)) nomes.push_back(e.path().filename().string());
    std::sort(nomes.begin(), nomes.end());
    if (nomes.size() <= COPIAS_MANTIDAS) return;
    const size_t apagar = nomes.size() - COPIAS_MANTIDAS;
    for (size_t i = 0; i < apagar; ++i) apagar_entrada(copias / nomes[i]);
}

}  // namespace

void Handler::_ler_dados() {
    if (config().site) {
        _json(Json::object());
        return;
    }
    const std::string caminho = juntar(config().dados, "davu_dados.json");
    std::error_code ec;
    if (!fs::exists(caminho, ec)) {
        _json(Json::object());
        return;
    }
    _json(ler_json(ler_arquivo(caminho)));  // a damaged document: no answer
}

void Handler::_guardar_dados() {
    try {
        // A body that is not delimited by its length could end early and
        // replace the document with part of itself.
        if (pedido_.cabecalho("Transfer-Encoding"))
            throw Falha("corpo sem Content-Length (Transfer-Encoding) não é aceito", TipoErro::valor);
        const int64_t n = tamanho_corpo();
        if (n < 0) throw Falha("Content-Length negativo", TipoErro::valor);
        if (n > DADOS_MAX) throw Falha("documento grande demais (máximo 256 MiB)", TipoErro::valor);
        std::string corpo = ler_corpo(n);
        if (corpo.empty()) corpo = "{}";
        std::string_view texto = corpo;
        if (texto.substr(0, 3) == "\xEF\xBB\xBF") texto.remove_prefix(3);
        const Json doc = ler_json(texto);
        if (!doc.is_object()) throw Falha("formato inválido", TipoErro::valor);
        const std::string saida = escrever_json(doc);

        std::lock_guard trava(_trava_dados);
        const fs::path dados(config().dados);
        const fs::path copias = dados / "copias";
        fs::create_directories(copias);
        const std::string final = (dados / "davu_dados.json").string();
        const std::string temp = final + ".tmp";
        gravar_arquivo_sincronizado(temp, saida);
        trocar(temp, final);
        const std::string hoje = formatar_local(agora_epoch(), "davu_%Y-%m-%d.json");
        gravar_arquivo_atomico((copias / hoje).string(), saida);
        podar_copias(copias);
    } catch (const std::exception& e) {
        Json r = Json::object();
        r["erro"] = e.what();
        _json(r, 400);
        return;
    }
    Json ok = Json::object();
    ok["ok"] = true;
    _json(ok);
}

}  // namespace davu
