// Broker REST proxy: "/api/pat/accounts" and "/api/pat/otp".
#include "server/api.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "comum/arquivos.h"
#include "comum/json.h"
#include "server/contexto.h"
#include "server/handler.h"

namespace davu {

namespace {

constexpr size_t CORPO_MAX = size_t(64) << 20;  // a broker answer larger than this is refused

using Relogio = std::chrono::steady_clock;

// State shared by the curl callbacks of one call. It lives on the stack of chamar_corretora, which
// reads the two flags afterwards to learn why a transfer was stopped.
struct Coleta {
    std::string corpo;
    bool excedeu = false;
    // The wait for data: counted from the request's start on the open
    // connection, or from the last bytes of the answer.
    CURL* curl = nullptr;
    std::chrono::milliseconds espera{0};
    Relogio::time_point inicio, ultimo;
    bool esgotou = false;
};

size_t coletar(char* dados, size_t tam, size_t n, void* usuario) {
    auto* c = static_cast<Coleta*>(usuario);
    const size_t k = tam * n;
    c->ultimo = Relogio::now();
    // Checked before appending, so corpo never grows past CORPO_MAX. Returning fewer bytes than
    // were offered makes curl abort the transfer.
    if (c->corpo.size() + k > CORPO_MAX) {
        c->excedeu = true;
        return 0;
    }
    c->corpo.append(dados, k);
    return k;
}

// Header lines count as a sign of life too: they renew the wait but are not kept. Returning the
// full size lets curl go on.
size_t cabecalho_recebido(char*, size_t tam, size_t n, void* usuario) {
    static_cast<Coleta*>(usuario)->ultimo = Relogio::now();
    return tam * n;
}

// curl calls this regularly even while no data arrives, which is what lets a silent connection be
// noticed. A nonzero result aborts the transfer.
int progresso(void* usuario, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* c = static_cast<Coleta*>(usuario);
    curl_off_t antes = 0;  // microseconds until the connection was ready
    curl_easy_getinfo(c->curl, CURLINFO_PRETRANSFER_TIME_T, &antes);
    if (antes <= 0) return 0;  // still connecting: the connect time-out rules
    // The wait starts at the later of two moments. With an 18 s limit and a connection ready at 3
    // s, silence ends the call just after 21 s; if bytes arrive at 10 s, the limit moves to 28 s.
    const auto desde = std::max(c->ultimo, c->inicio + std::chrono::microseconds(antes));
    if (Relogio::now() - desde <= c->espera) return 0;
    c->esgotou = true;
    return 1;
}

// Adds the certificates of the extra CA file to the store curl verifies with.
CURLcode acrescentar_ca(CURL*, void* ctx, void* usuario) {
    const auto* arquivo = static_cast<const std::string*>(usuario);
    // The store still belongs to the SSL context, so it is not freed here.
    X509_STORE* loja = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ctx));
    std::FILE* f = abrir_fluxo(*arquivo, "rb");
    if (!f) return CURLE_SSL_CACERT_BADFILE;
    int n = 0;
    // The file may hold several certificates; reading stops at the first failure, which is also
    // how the end of the file shows itself. At least one must have been read for the call to
    // proceed.
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(loja, cert);
        // The store holds its own reference, so this one is released.
        X509_free(cert);
        ++n;
    }
    std::fclose(f);
    return n > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// The explicit length 3 brings the NUL into the searched set; without it the literal would end
// before that character.
bool valor_de_cabecalho(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

}  // namespace

bool token_pessoal(std::string_view token) {
    const std::string_view prefixo = PREFIXO_PAT;
    if (token.size() < prefixo.size()) return false;
    for (size_t i = 0; i < prefixo.size(); ++i) {
        char c = token[i];
        // Only the token's letters are folded, so PREFIXO_PAT itself has to be in lower case to
        // match.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefixo[i]) return false;
    }
    return true;
}

std::string objeto_falha(std::string_view texto) {
    Json interno = Json::object();
    interno["message"] = std::string(texto);
    Json r = Json::object();
    r["error"] = std::move(interno);
    return escrever_json(r, Escape::ascii);
}

RespostaCorretora chamar_corretora(const ChamadaCorretora& ch) {
    // The status starts at 502, so each early return below only has to fill in the body.
    RespostaCorretora r;
    const bool pessoal = token_pessoal(ch.token);
    // A line break in a value would start another header line. app_id is checked only for personal
    // tokens, as it is not sent otherwise.
    if (!valor_de_cabecalho(ch.token) || (pessoal && !valor_de_cabecalho(ch.app_id))) {
        r.corpo = objeto_falha("valor de cabeçalho inválido: o token tem quebra de linha ou NUL");
        return r;
    }
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        r.corpo = objeto_falha("cliente HTTPS indisponível");
        return r;
    }
    // curl keeps just the pointer to this list, so it must live until the transfer is over; the
    // destructor frees it on every way out.
    struct Lista {
        curl_slist* p = nullptr;
        ~Lista() { curl_slist_free_all(p); }
        void mais(const std::string& s) { p = curl_slist_append(p, s.c_str()); }
    } cabecalhos;
    cabecalhos.mais("Authorization: Bearer " + ch.token);
    cabecalhos.mais("Content-Type: application/json");
    cabecalhos.mais("Accept: application/json");
    // The form ending in a semicolon is how curl is told to send a header without a value; a colon
    // with nothing after it would drop the header.
    if (pessoal) cabecalhos.mais(ch.app_id.empty() ? "Deriv-App-ID;" : "Deriv-App-ID: " + ch.app_id);
    cabecalhos.mais("Connection: close");
    // With no value after the colon, this removes the Expect header that curl might add by itself.
    cabecalhos.mais("Expect:");

    char erro[CURL_ERROR_SIZE] = {0};
    Coleta coleta;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, ch.url.c_str());
    // Keeps curl from collapsing "/../" and "/./" in the path.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect is handed back as the broker's answer, so the token is not carried on to another
    // address.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // Keeps curl from using signals for its time-outs, which would be unsuitable in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // Windows keeps its trusted authorities in the system store, not in a file.
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ch.espera_ms);
    // No data for the time-out while waiting: the call fails.
    coleta.curl = c;
    coleta.espera = std::chrono::milliseconds(ch.espera_ms);
    // progresso is called only while this option is off, so the limit on silence depends on it.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progresso);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &coleta);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, cabecalho_recebido);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &coleta);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabecalhos.p);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, coletar);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &coleta);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
    if (!ch.ca_extra.empty()) {
        // Adds to the authorities curl already uses instead of replacing them. The pointer to
        // ch.ca_extra is read during the transfer, while ch is still alive.
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, acrescentar_ca);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &ch.ca_extra);
    }
    if (ch.metodo == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    // Set right before the transfer, because progresso measures the silence from these times.
    coleta.inicio = coleta.ultimo = Relogio::now();
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // The buffer starts empty, so a first character means that curl wrote a detailed message;
        // otherwise the general text for the code is used.
        std::string texto = erro[0] ? std::string(erro) : std::string(curl_easy_strerror(rc));
        // When a callback stopped the transfer, curl can only report the abort, so the flags put
        // the real reason in its place.
        if (coleta.excedeu) texto = "resposta da corretora grande demais";
        if (coleta.esgotou)
            texto = "tempo esgotado: nenhum dado da corretora em " + std::to_string(ch.espera_ms / 1000) + " s";
        r.corpo = objeto_falha(texto);
        return r;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    r.status = static_cast<int>(status);
    // An empty answer becomes an empty object, which leaves the page something to parse as JSON.
    r.corpo = coleta.corpo.empty() ? "{}" : std::move(coleta.corpo);
    return r;
}

void Handler::_api(std::string_view metodo, const std::string& caminho) {
    ChamadaCorretora ch;
    ch.metodo = std::string(metodo);
    ch.url = ctx_.config.rest + caminho;
    // A request without the header still goes out, with an empty token, and the broker's answer is
    // passed on.
    ch.token = pedido_.cabecalho("X-Token").value_or("");
    ch.app_id = ctx_.config.app_id_pat;
    ch.ca_extra = ctx_.config.rest_ca;
    ch.espera_ms = ESPERA_CORRETORA_MS;
    const RespostaCorretora r = chamar_corretora(ch);
    // A failed call takes the same path as an answer: its 502 and failure object are sent like any
    // broker reply.
    send_response(r.status);
    send_header("Content-Type", "application/json");
    end_headers();
    escrever(r.corpo);
}

}  // namespace davu
