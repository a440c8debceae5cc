/*
 * Builds the settings from environment variables, where an empty variable counts as missing, and
 * prepares the process for network work. Folders that are not set fall back to places under the
 * program folder, so that path is made absolute before the others derive from it.
 */
#include "server/configuracao.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <curl/curl.h>

#include "comum/arquivos.h"
#include "comum/erros.h"
#include "comum/programa.h"
#include "server/campos.h"

namespace davu {

std::string variavel(const char* nome) { return ler_variavel(nome).value_or(std::string()); }

std::string juntar(const std::string& a, const std::string& b) {
    return texto_caminho(caminho_utf8(a) / caminho_utf8(b));
}

Configuracao ler_configuracao(const std::string& pasta) {
    Configuracao c;
    const std::string porta = variavel("DAVU_PORTA");
    if (!porta.empty()) {
        const int64_t p = ler_inteiro(porta);
        c.porta = static_cast<int>(p);
        // The cast may drop high bits: 4294967297 would become port 1, so a changed value is
        // refused.
        if (p != c.porta) throw Falha("DAVU_PORTA fora do intervalo: '" + porta + "'", TipoErro::valor);
    }
    c.site = variavel("DAVU_SITE") == "1";
    c.pasta = texto_caminho(std::filesystem::absolute(caminho_utf8(pasta)).lexically_normal());
    // Normalising keeps a trailing separator; it is dropped here, but a lone "/" stays, being the
    // root itself.
    if (c.pasta.size() > 1 && (c.pasta.back() == '/' || c.pasta.back() == '\\')) c.pasta.pop_back();

    const std::string dados = variavel("DAVU_DADOS");
    // DAVU_DADOS moves the "salvas" folder too: it then sits inside the data folder instead of
    // under "validador".
    c.salvas = dados.empty() ? juntar(juntar(c.pasta, "validador"), "salvas") : juntar(dados, "salvas");
    c.dados = dados.empty() ? juntar(c.pasta, "dados") : dados;
    const std::string base = variavel("DAVU_BASE");
    c.base_val = base.empty() ? juntar(juntar(c.pasta, "validador"), "base_compacta") : base;

    if (const std::string rest = variavel("DAVU_REST"); !rest.empty()) c.rest = rest;
    while (!c.rest.empty() && c.rest.back() == '/') c.rest.pop_back();
    c.rest_ca = variavel("DAVU_REST_CA");
    c.app_id_pat = variavel("DAVU_APP_ID_PAT");

    return c;
}

void preparar_processo() {
    static std::once_flag uma_vez;
    std::call_once(uma_vez, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
#ifndef _WIN32
        // Writing to a connection the peer has closed then returns an error instead of ending the
        // process.
        std::signal(SIGPIPE, SIG_IGN);
#endif
    });
}

}  // namespace davu
