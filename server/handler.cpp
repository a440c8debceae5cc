#include "server/handler.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "comum/datas.h"
#include "comum/erros.h"
#include "server/campos.h"
#include "server/conexao.h"
#include "server/contexto.h"

namespace davu {

namespace {

constexpr std::string_view NOME_SERVIDOR = "DavuHTTP/0.5.0";
// "Retry-After" of a 503: the resource that was short is usually free again by then.
constexpr std::string_view SEGUNDOS_PARA_TENTAR = "2";

bool comeca(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 letters pass through untouched.
std::string minusculas_ascii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}


void relatar_falha(const std::string& cliente, const std::string& tipo, const std::string& mensagem) {
    const std::string linha = "falha ao atender o pedido de " + cliente + ": " + tipo + ": " + mensagem + "\n";
    std::fwrite(linha.data(), 1, linha.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

// The two routing tables. GET: the raw target (its query and all) against
// each prefix in turn, the first that begins it answering; a target that
// none begins is a static file. POST: the path alone (query removed, not
// decoded) against each exact path; none is a 404.
namespace {
struct Rota {
    std::string_view alvo;  // the prefix (GET) or the exact path (POST)
    void (*atender)(Handler&);
    // A POST route that answers a body of no clear length itself.
    bool corpo_proprio = false;
};
}  // namespace

struct Handler::Rotas {
    static void dados(Handler& h) {
        if (h.ctx_.config.site) {
            Json r = Json::object();
            r["ok"] = true;
            r["site"] = true;
            h._json(r);
        } else {
            h._guardar_dados();
        }
    }
    static void otp(Handler& h) {
        const std::string conta = campo_consulta(consulta_do_alvo(h.pedido_.alvo), "account").value_or("");
        h._api("POST", "/trading/v1/options/accounts/" + codificar_percent(conta) + "/otp");
    }

    static constexpr Rota GET[] = {
        {"/api/pat/accounts", [](Handler& h) { h._api("GET", "/trading/v1/options/accounts"); }},
        {"/api/validador/ticks", [](Handler& h) { h._rota_ticks(); }},
        {"/api/validador/ocorrencias", [](Handler& h) { h._rota_ocorrencias(); }},
        {"/api/dados", [](Handler& h) { h._ler_dados(); }},
        {"/api/validador/orvela", [](Handler& h) { h._rota_orvela(); }},
        {"/api/validador/base", [](Handler& h) { h._rota_base(); }},
    };
    static constexpr Rota POST[] = {
        {"/api/validador", [](Handler& h) { h._validador(); }, true},
        {"/api/dados", dados, true},
        {"/api/validador/guardar", [](Handler& h) { h._rota_salvas(false); }},
        {"/api/validador/apagar", [](Handler& h) { h._rota_salvas(true); }},
        {"/api/pat/otp", otp},
    };

    static const Rota* de_get(std::string_view alvo) {
        for (const Rota& r : GET)
            if (comeca(alvo, r.alvo)) return &r;
        return nullptr;
    }
    static const Rota* de_post(std::string_view caminho) {
        for (const Rota& r : POST)
            if (caminho == r.alvo) return &r;
        return nullptr;
    }
};

std::string escapar_html(std::string_view s, bool aspas) {
    std::string r;
    for (const char c : s) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"':
                if (aspas) {
                    r += "&quot;";
                    break;
                }
                // Without `aspas` the quote is copied as it is, which is enough for text between
                // tags but not inside a quoted attribute.
                [[fallthrough]];
            default: r += c;
        }
    }
    return r;
}

Handler::Handler(Conexao& conexao, Contexto& contexto, const Ouvinte& ouvinte, PedidoLido lido)
    : conexao_(conexao), ctx_(contexto), ouvinte_(ouvinte) {
    bool falhou = true;
    try {
        _atender(std::move(lido));
        falhou = false;
        _despejar();
    } catch (const std::exception& e) {
        relatar_falha(conexao_.cliente(), tipo_do_erro(e), e.what());
    } catch (...) {
        relatar_falha(conexao_.cliente(), "?", "falha desconhecida");
    }
    // A route that failed after its head: the head still goes out, as it
    // would have before the route went on.
    if (falhou) {
        try {
            _despejar();
        } catch (...) {
        }
    }
    // Whatever the client still sends (a body left unread, the rest of a
    // refused head) is drained after the answer, so that the client reads it.
    bool escoar = cabeca_recusada_ || pedido_.cabecalho("Transfer-Encoding").has_value();
    try {
        escoar = escoar || tamanho_corpo() > corpo_lido_;
    } catch (const std::exception&) {
        escoar = true;
    }
    try {
        conexao_.encerrar(escoar);
    } catch (...) {
    }
}

void Handler::_atender(PedidoLido pedido_lido) {
    auto& [lido, erro] = pedido_lido;
    if (!lido) {
        if (erro.status != 0) {
            cabeca_recusada_ = true;
            send_error(erro.status, erro.mensagem);
        }
        return;
    }
    pedido_ = std::move(*lido);
    if (!ctx_.config.site && !_endereco_proprio()) {
        send_error(403, "Host not allowed");
        return;
    }
    const std::string& m = pedido_.comando;
    // A body of no clear length: the routes that read one answer it
    // themselves; any other request is refused.
    if (const auto n = pedido_.cabecalho("Content-Length"); n && !tamanho_valido(*n)) {
        const Rota* r = m == "POST" ? Rotas::de_post(caminho_do_alvo(pedido_.alvo)) : nullptr;
        if (!r || !r->corpo_proprio) {
            send_error(400, "Bad Content-Length");
            return;
        }
    }
    if (m == "GET") {
        do_GET();
    } else if (m == "POST") {
        if (!ctx_.config.site && !_origem_propria()) {
            send_error(403, "Origin not allowed");
            return;
        }
        do_POST();
    } else if (m == "HEAD") {
        do_HEAD();
    } else {
        send_error(501, "Unsupported method ('" + m + "')");
    }
}

// DNS rebinding guard: a page of another name that resolves to 127.0.0.1
// still sends its own name in "Host".
bool Handler::_endereco_proprio() const {
    const auto host = pedido_.cabecalho("Host");
    if (!host) return true;  // no browser request lacks it
    const std::string h = minusculas_ascii(*host);
    // The port is part of the comparison: on port 8777, "LOCALHOST:8777" passes and plain
    // "localhost" does not.
    const std::string porta = ":" + std::to_string(ouvinte_.porta);
    return h == "127.0.0.1" + porta || h == "localhost" + porta;
}

// Writes come only from pages of this server's own origin.
bool Handler::_origem_propria() const {
    const auto origem = pedido_.cabecalho("Origin");
    if (!origem) return true;
    const std::string porta = ":" + std::to_string(ouvinte_.porta);
    return *origem == "http://127.0.0.1" + porta || *origem == "http://localhost" + porta;
}

// ---- answer primitives ----

void Handler::send_response(int status) {
    _despejar();
    cabecalhos_ = "HTTP/1.0 " + std::to_string(status) + " " + std::string(frase_status(status)) + "\r\n";
    send_header("Server", NOME_SERVIDOR);
    send_header("Date", data_http(agora_epoch()));
}

void Handler::send_header(std::string_view nome, std::string_view valor) {
    cabecalhos_ += nome;
    cabecalhos_ += ": ";
    cabecalhos_ += valor;
    cabecalhos_ += "\r\n";
}

// The head waits for the first piece of the body, so that both leave in one
// write; an answer without a body sends it at the end of the request.
void Handler::end_headers() {
    send_header("Cache-Control", "no-store");
    cabecalhos_ += "\r\n";
    escreveu_ = true;
    cabeca_pronta_ = true;
}

void Handler::_despejar() { escrever_com_cabeca({}); }

void Handler::escrever(std::string_view corpo) {
    escreveu_ = true;
    escrever_com_cabeca(corpo);
}

// A finished head still waiting goes out in the same write as `corpo`.
void Handler::escrever_com_cabeca(std::string_view corpo) {
    if (!cabeca_pronta_) {
        conexao_.escrever(corpo);
        return;
    }
    cabeca_pronta_ = false;
    const std::string cabeca = std::exchange(cabecalhos_, {});
    conexao_.escrever(cabeca, corpo);
}

void Handler::send_error(int status, std::string_view mensagem) {
    const std::string frase(frase_status(status));
    const std::string texto = mensagem.empty() ? frase : std::string(mensagem);
    send_response(status);
    send_header("Connection", "close");
    if (std::exchange(tentar_de_novo_, false)) send_header("Retry-After", SEGUNDOS_PARA_TENTAR);
    std::string corpo;
    if (status >= 200 && status != 204 && status != 205 && status != 304) {
        corpo = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                std::to_string(status) + " " + escapar_html(frase, false) + "</title>\n</head>\n<body>\n<h1>" +
                std::to_string(status) + " " + escapar_html(frase, false) + "</h1>\n<p>" + escapar_html(texto, false) +
                "</p>\n</body>\n</html>\n";
        send_header("Content-Type", "text/html;charset=utf-8");
        send_header("Content-Length", std::to_string(corpo.size()));
    }
    end_headers();
    if (pedido_.comando != "HEAD" && !corpo.empty()) escrever(corpo);
}

void Handler::_json(const Json& obj, int status) { _json_texto(escrever_json(obj), status); }

void Handler::_json_texto(std::string_view texto, int status) {
    send_response(status);
    if (std::exchange(tentar_de_novo_, false)) send_header("Retry-After", SEGUNDOS_PARA_TENTAR);
    send_header("Content-Type", "application/json; charset=utf-8");
    end_headers();
    escrever(texto);
}

void Handler::indisponivel(std::string_view mensagem) {
    tentar_de_novo_ = true;
    send_error(503, mensagem);
}

void Handler::indisponivel_json(std::string_view mensagem) {
    tentar_de_novo_ = true;
    Json r = Json::object();
    r["erro"] = std::string(mensagem);
    _json(r, 503);
}

// ---- the request body ----

int64_t Handler::tamanho_corpo() const {
    const auto v = pedido_.cabecalho("Content-Length");
    if (!v || v->empty()) return 0;
    // Plain digits only: a sign or blanks inside make the length a guess.
    if (!tamanho_valido(*v)) throw Falha("Content-Length inválido: '" + *v + "'", TipoErro::valor);
    return ler_inteiro(*v);
}

std::string Handler::ler_corpo(int64_t n, std::optional<std::chrono::steady_clock::time_point> prazo) {
    std::string corpo;
    if (n <= 0) return corpo;
    corpo.reserve(static_cast<size_t>(n));
    ler_corpo(n, prazo, [&](std::string_view p) { corpo.append(p); });
    return corpo;
}

void Handler::ler_corpo(int64_t n, std::optional<std::chrono::steady_clock::time_point> prazo,
                        const std::function<void(std::string_view)>& destino) {
    if (n <= 0) return;
    const auto expect = pedido_.cabecalho("Expect");
    if (expect && minusculas_ascii(*expect) == "100-continue" && pedido_.versao == "HTTP/1.1" &&
        !continuar_enviado_ && !escreveu_ && pedido_.sobra.empty()) {
        continuar_enviado_ = true;
        conexao_.escrever("HTTP/1.0 100 Continue\r\n\r\n");
    }
    const auto total = static_cast<size_t>(n);
    size_t lidos = std::min(total, pedido_.sobra.size());
    destino(std::string_view(pedido_.sobra).substr(0, lidos));
    pedido_.sobra.erase(0, lidos);
    while (lidos < total) {
        std::chrono::steady_clock::duration espera = std::chrono::seconds(60);
        if (prazo) {
            const auto agora = std::chrono::steady_clock::now();
            if (agora >= *prazo) throw Falha("tempo esgotado lendo o pedido", TipoErro::tempo);
            espera = std::min(espera, *prazo - agora);
        }
        char tmp[65536];
        const size_t k = conexao_.ler(tmp, std::min(sizeof tmp, total - lidos), espera);
        if (k == 0) break;
        corpo_lido_ += static_cast<int64_t>(k);
        destino(std::string_view(tmp, k));
        lidos += k;
    }
    if (lidos < total) throw Falha("corpo do pedido incompleto", TipoErro::conexao);
}

// ---- routing ----

void Handler::do_GET() {
    if (const Rota* r = Rotas::de_get(pedido_.alvo))
        r->atender(*this);
    else
        _estatico(true);
}

// HEAD goes to the static route whatever the path; the API routes are not consulted.
void Handler::do_HEAD() { _estatico(false); }

void Handler::do_POST() {
    if (const Rota* r = Rotas::de_post(caminho_do_alvo(pedido_.alvo)))
        r->atender(*this);
    else
        send_error(404);
}

}  // namespace davu
