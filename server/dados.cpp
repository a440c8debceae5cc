// The app's data document ("/api/dados") and its daily copies.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "comum/arquivos.h"
#include "comum/datas.h"
#include "comum/erros.h"
#include "comum/json_enxuto.h"
#include "comum/texto.h"
#include "server/configuracao.h"
#include "server/handler.h"

namespace davu {

namespace fs = std::filesystem;

inline constexpr size_t COPIAS_MANTIDAS = 30;

namespace {

// Saves run one at a time: they share the temporary files' names.
std::mutex _trava_dados;

// The document's texts held at once stay within DADOS_EM_MEMORIA_MAX: a save
// takes its body's share before reading it, a read the file's share.
class Cota {
public:
    explicit Cota(int64_t n) : n_(std::clamp<int64_t>(n, 0, DADOS_EM_MEMORIA_MAX)) {
        std::unique_lock t(m_);
        livre_.wait(t, [&] { return usado_ + n_ <= DADOS_EM_MEMORIA_MAX; });
        usado_ += n_;
    }
    ~Cota() {
        {
            std::lock_guard t(m_);
            usado_ -= n_;
        }
        livre_.notify_all();
    }
    Cota(const Cota&) = delete;
    Cota& operator=(const Cota&) = delete;

private:
    int64_t n_;
    static inline std::mutex m_;
    static inline std::condition_variable livre_;
    static inline int64_t usado_ = 0;
};

// The document in the writer's form, streamed into `caminho` and flushed to the disk.
void gravar_documento(const std::string& caminho, const JsonEnxuto& doc) {
    ArquivoNovo arq(caminho);
    doc.escrever([&](std::string_view pedaco) { arq.escrever(pedaco); });
    arq.concluir();
}

void trocar(const std::string& de, const std::string& para) { trocar_arquivo(de, para); }

// Removes one entry; a folder is not removed (the failure stops the pruning).
void apagar_entrada(const fs::path& p) { apagar_arquivo(texto_caminho(p)); }

void podar_copias(const fs::path& copias) {
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(copias)) nomes.push_back(texto_caminho(e.path().filename()));
    std::sort(nomes.begin(), nomes.end());
    if (nomes.size() <= COPIAS_MANTIDAS) return;
    const size_t apagar = nomes.size() - COPIAS_MANTIDAS;
    for (size_t i = 0; i < apagar; ++i) apagar_entrada(copias / caminho_utf8(nomes[i]));
}

}  // namespace

void Handler::_ler_dados() {
    if (config().site) {
        _json(Json::object());
        return;
    }
    const std::string caminho = juntar(config().dados, "davu_dados.json");
    std::error_code ec;
    if (!fs::exists(caminho_utf8(caminho), ec)) {
        _json(Json::object());
        return;
    }
    const auto tamanho = fs::file_size(caminho_utf8(caminho), ec);
    const Cota cota(ec ? 0 : static_cast<int64_t>(std::min<uintmax_t>(tamanho, DADOS_EM_MEMORIA_MAX)));
    const JsonEnxuto doc(ler_arquivo(caminho));  // a damaged document: no answer
    send_response(200);
    send_header("Content-Type", "application/json; charset=utf-8");
    end_headers();
    doc.escrever([&](std::string_view pedaco) { escrever(pedaco); });
}

void Handler::_guardar_dados() {
    try {
        // A body that is not delimited by its length could end early and
        // replace the document with part of itself.
        if (pedido_.cabecalho("Transfer-Encoding"))
            throw Falha("corpo sem Content-Length (Transfer-Encoding) não é aceito", TipoErro::valor);
        const int64_t n = tamanho_corpo();
        if (n < 0) throw Falha("Content-Length negativo", TipoErro::valor);
        if (n > DADOS_MAX) {
            _json(Json{{"erro", "documento grande demais (máximo 256 MiB)"}}, 413);
            return;
        }
        const Cota cota(n);
        std::string corpo = ler_corpo(n);
        if (corpo.empty()) corpo = "{}";
        if (std::string_view(corpo).substr(0, 3) == "\xEF\xBB\xBF") corpo.erase(0, 3);
        // Kept as its checked text: the document built in memory would take
        // many times the body's size.
        const JsonEnxuto doc(std::move(corpo));
        if (!doc.objeto()) throw Falha("formato inválido", TipoErro::valor);

        std::lock_guard trava(_trava_dados);
        const fs::path dados = caminho_utf8(config().dados);
        const fs::path copias = dados / "copias";
        fs::create_directories(copias);
        const std::string final = texto_caminho(dados / "davu_dados.json");
        const std::string temp = final + ".tmp";
        gravar_documento(temp, doc);
        trocar(temp, final);
        // The copy is made beside the document and renamed in: a save cut short
        // must leave nothing in "copias", where every entry counts toward the 30.
        const std::string hoje = formatar_local(agora_epoch(), "davu_%Y-%m-%d.json");
        const std::string temp_copia = final + ".copia.tmp";
        copiar_arquivo_sincronizado(final, temp_copia);
        trocar(temp_copia, texto_caminho(copias / hoje));
        sincronizar_pasta(texto_caminho(copias));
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
