// The app's data document ("/api/dados") and its daily copies.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "comum/arquivos.h"
#include "comum/datas.h"
#include "comum/erros.h"
#include "comum/json_enxuto.h"
#include "comum/memoria.h"
#include "comum/texto.h"
#include "server/contexto.h"
#include "server/handler.h"

namespace davu {

namespace fs = std::filesystem;

inline constexpr size_t COPIAS_MANTIDAS = 30;

namespace {

// Saves take their turn at the files one at a time (they share the temporary
// files' names), each waiting for it within a deadline.
class Vez {
public:
    bool tomar(std::chrono::steady_clock::duration espera) {
        std::unique_lock t(m_);
        if (!livre_.wait_for(t, espera, [&] { return !tomada_; })) return false;
        tomada_ = true;
        return true;
    }
    void soltar() {
        {
            std::lock_guard t(m_);
            tomada_ = false;
        }
        livre_.notify_one();
    }

private:
    std::mutex m_;
    std::condition_variable livre_;
    bool tomada_ = false;
};

Vez _vez_dos_arquivos;

// No share of the quota (or no turn at the files) in time.
struct Ocupado {};

// What the data document's saves and reads hold in memory at once (the texts,
// their indexes and their working pieces) stays within DADOS_EM_MEMORIA_MAX.
// A request takes its share as it needs it (a save, as its body arrives) and
// waits for room at most ESPERA_COTA in all; then it throws Ocupado. A request
// that holds a share and would wait while every other holder waits too would
// wait for nothing: it throws at once, and its share frees room for them.
class Cota {
public:
    Cota() = default;
    ~Cota() {
        if (n_) devolver(n_);
    }
    Cota(const Cota&) = delete;
    Cota& operator=(const Cota&) = delete;

    void ajustar(int64_t n) {
        if (n > 0) tomar(n);
        if (n < 0) devolver(-n);
    }

private:
    void tomar(int64_t n) {
        std::unique_lock t(m_);
        if (n_ + n > DADOS_EM_MEMORIA_MAX) throw Ocupado{};
        if (usado_ + n > DADOS_EM_MEMORIA_MAX) {
            if (n_ > 0 && esperando_com_parte_ + 1 == com_parte_) throw Ocupado{};
            const auto inicio = std::chrono::steady_clock::now();
            if (n_ > 0) ++esperando_com_parte_;
            const bool coube = livre_.wait_until(t, inicio + (ESPERA_COTA - esperado_), [&] {
                return usado_ + n <= DADOS_EM_MEMORIA_MAX || (n_ > 0 && esperando_com_parte_ == com_parte_);
            });
            if (n_ > 0) --esperando_com_parte_;
            esperado_ += std::chrono::steady_clock::now() - inicio;
            if (!coube || usado_ + n > DADOS_EM_MEMORIA_MAX) throw Ocupado{};
        }
        if (n_ == 0) ++com_parte_;
        usado_ += n;
        n_ += n;
    }
    void devolver(int64_t n) {
        {
            std::lock_guard t(m_);
            usado_ -= n;
            n_ -= n;
            if (n_ == 0) --com_parte_;
        }
        livre_.notify_all();
    }

    int64_t n_ = 0;  // this request's share
    std::chrono::steady_clock::duration esperado_{};
    static inline std::mutex m_;
    static inline std::condition_variable livre_;
    static inline int64_t usado_ = 0;
    static inline int com_parte_ = 0;            // requests holding a share
    static inline int esperando_com_parte_ = 0;  // of them, those waiting for more
};

// An index's memory within a share taken beforehand for it, the rest as it grows.
class MemoriaDoIndice {
public:
    MemoriaDoIndice(Cota& cota, int64_t previsto) : cota_(cota), previsto_(previsto) {}
    void operator()(int64_t n) {
        usado_ += n;
        const int64_t alem = std::max<int64_t>(0, usado_ - previsto_);
        cota_.ajustar(alem - alem_);
        alem_ = alem;
    }

private:
    Cota& cota_;
    int64_t previsto_, usado_ = 0, alem_ = 0;
};

// Besides its text and index, a save or a read holds a piece of the body or of
// the answer, the writer's block and the copy's buffer.
constexpr int64_t TRABALHO = 3LL << 20;
constexpr int64_t PEDACO_CORPO = 1LL << 20;

constexpr std::string_view MSG_OCUPADO =
    "o servidor está com outros documentos grandes na memória; tente de novo em instantes";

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
    if (ctx_.config.site) {
        _json(Json::object());
        return;
    }
    const std::string caminho = juntar(ctx_.config.dados, "davu_dados.json");
    std::error_code ec;
    if (!fs::exists(caminho_utf8(caminho), ec)) {
        _json(Json::object());
        return;
    }
    const auto tamanho = fs::file_size(caminho_utf8(caminho), ec);
    const auto texto = static_cast<size_t>(ec ? 0 : std::min<uintmax_t>(tamanho, DADOS_EM_MEMORIA_MAX));
    Cota cota;
    MemoriaDoIndice indice(cota, static_cast<int64_t>(JsonEnxuto::memoria_prevista(texto)));
    std::optional<JsonEnxuto> doc;
    try {
        // All that is known of at once, so that two reads never each hold a
        // part and wait for the rest.
        cota.ajustar(TRABALHO + static_cast<int64_t>(texto + JsonEnxuto::memoria_prevista(texto)));
        doc.emplace(ler_arquivo(caminho), std::ref(indice));  // a damaged document: no answer
    } catch (const Ocupado&) {
        indisponivel_json(MSG_OCUPADO);
        return;
    }
    send_response(200);
    send_header("Content-Type", "application/json; charset=utf-8");
    end_headers();
    // Each piece within the progress deadline of the connection: a slow
    // reader is cut only when it stops taking the answer.
    doc->escrever([&](std::string_view pedaco) { escrever(pedaco); });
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
        // The body, within a deadline that grows with its size, into space
        // backed (and counted) only as it arrives.
        const auto prazo = std::chrono::steady_clock::now() + PRAZO_CORPO_DADOS +
                           PRAZO_CORPO_DADOS_MIB * ((n + (1 << 20) - 1) >> 20);
        Cota cota;
        const auto previsto = static_cast<int64_t>(JsonEnxuto::memoria_prevista(static_cast<size_t>(n)));
        MemoriaDoIndice indice(cota, previsto);
        cota.ajustar(TRABALHO + previsto);
        TextoReservado corpo(static_cast<size_t>(n));
        // The first three bytes wait until it is known whether they are a byte-order mark.
        std::string inicio;
        bool decidido = false;
        auto guardar = [&](std::string_view p) {
            if (!decidido) {
                const size_t k = std::min(p.size(), 3 - inicio.size());
                inicio.append(p.substr(0, k));
                p.remove_prefix(k);
                if (inicio.size() < 3) return;
                decidido = true;
                if (inicio != "\xEF\xBB\xBF") corpo.acrescentar(inicio);
            }
            corpo.acrescentar(p);
        };
        for (int64_t lido = 0; lido < n;) {
            const int64_t k = std::min(PEDACO_CORPO, n - lido);
            cota.ajustar(k);
            ler_corpo(k, prazo, guardar);
            lido += k;
        }
        if (!decidido) corpo.acrescentar(inicio);
        // Kept as its checked text: the document built in memory would take
        // many times the body's size.
        const JsonEnxuto doc = n == 0 ? JsonEnxuto(std::string("{}"), std::ref(indice))
                                      : JsonEnxuto(std::move(corpo), std::ref(indice));
        if (!doc.objeto()) throw Falha("formato inválido", TipoErro::valor);

        if (!_vez_dos_arquivos.tomar(ESPERA_ARQUIVOS_DADOS)) throw Ocupado{};
        const std::unique_ptr<Vez, void (*)(Vez*)> vez(&_vez_dos_arquivos, [](Vez* v) { v->soltar(); });
        const fs::path dados = caminho_utf8(ctx_.config.dados);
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
    } catch (const Ocupado&) {
        indisponivel_json(MSG_OCUPADO);
        return;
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
