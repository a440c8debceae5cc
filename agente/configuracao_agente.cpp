/*
 * Settles where the agent keeps its data, which ports it prefers and the key of this run, and
 * leaves them in process-wide variables that other code reads directly. configurar() drives the
 * other functions in a fixed order, from folder to environment defaults to server to ports and
 * key. Environment variables come first and built-in defaults fill the gaps. Failures found here
 * surface as a Falha, which stops the sequence where it stands.
 */
#include "agente/configuracao_agente.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <system_error>

#include "comum/erros.h"
#include "server/campos.h"
#include "server/contexto.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace davu {

namespace fs = std::filesystem;

// Until configurar() runs, the paths and the key are empty and the ports hold their defaults.
fs::path APP;
fs::path DATA;
int64_t PORTA_PREFERIDA = PORTA_HTTP_PADRAO;
int64_t PORTA_HUB = PORTA_HUB_PADRAO;
std::string CHAVE;

namespace {

// Folds missing and empty into one result; where the difference matters, ler_variavel is called
// directly.
std::string nao_vazia(const char* nome) { return ler_variavel(nome).value_or(std::string()); }

}  // namespace

fs::path pasta_pessoal() {
#ifdef _WIN32
    if (const std::string p = nao_vazia("USERPROFILE"); !p.empty()) return caminho_utf8(p);
    const std::string drive = nao_vazia("HOMEDRIVE"), caminho = nao_vazia("HOMEPATH");
    if (!caminho.empty()) return caminho_utf8(drive + caminho);
#else
    if (const std::string p = nao_vazia("HOME"); !p.empty()) return fs::path(p);
    // sysconf gives -1 when it knows no limit, hence the fallback size. The strings of `pw` point
    // into `buf`, which must live until the path is copied out.
    long tam = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buf(static_cast<size_t>(tam > 0 ? tam : 16384), '\0');
    passwd pw{};
    passwd* achado = nullptr;
    // A user without an entry gives status 0 with `achado` null, so both are checked.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &achado) == 0 && achado && achado->pw_dir &&
        *achado->pw_dir)
        return fs::path(achado->pw_dir);
#endif
    throw Falha("pasta do usuário desconhecida", TipoErro::arquivo);
}

fs::path escolher_pasta_dados() {
    if (const std::string d = nao_vazia("DAVU_DATA"); !d.empty()) return caminho_utf8(d);
    if (const std::string l = nao_vazia("LOCALAPPDATA"); !l.empty()) return caminho_utf8(l) / "ORVELA Davu";
    return pasta_pessoal() / "ORVELA Davu";
}

void criar_pasta_dados(const fs::path& data) {
    std::error_code ec;
    fs::create_directories(data, ec);
    // The folder being there decides, not `ec`; when no error was reported, the next line supplies
    // a reason for the message.
    if (!fs::is_directory(data)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        throw Falha("não foi possível criar a pasta de dados '" + texto_caminho(data) + "': " + ec.message(),
                    TipoErro::arquivo);
    }
}

void definir_padroes_ambiente(const fs::path& data, const fs::path& app) {
    if (!ler_variavel("DAVU_DADOS")) definir_variavel("DAVU_DADOS", texto_caminho(data / "dados"));
    if (nao_vazia("DAVU_BASE").empty()) {
        // The data folder's copy wins over the program's, and stays the value even when neither
        // holds a manifesto.json.
        fs::path escolhida = data / "base_compacta";
        for (const fs::path& c : {data / "base_compacta", app / "validador" / "base_compacta"}) {
            std::error_code ec;
            if (fs::exists(c / "manifesto.json", ec)) {
                escolhida = c;
                break;
            }
        }
        definir_variavel("DAVU_BASE", texto_caminho(escolhida));
    }
}

int64_t porta_do_ambiente(const char* nome, int64_t padrao) {
    const std::string v = nao_vazia(nome);
    if (v.empty()) return padrao;
    try {
        return ler_inteiro(v);
    } catch (const Falha&) {
        // Thrown anew so that the message names the variable at fault.
        throw Falha(std::string(nome) + " não é um número inteiro: '" + v + "'", TipoErro::valor);
    }
}

std::string gerar_chave() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw Falha("sem fonte aleatória segura", TipoErro::sistema);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string chave;
    chave.reserve(32);
    for (unsigned char b : bytes) {
        // High half first: the byte 0xA7 gives 'a', then '7'.
        chave.push_back(HEX[b >> 4]);
        chave.push_back(HEX[b & 15]);
    }
    return chave;
}

std::shared_ptr<Contexto> configurar(const fs::path& app) {
    APP = app;
    DATA = escolher_pasta_dados();
    criar_pasta_dados(DATA);
    definir_padroes_ambiente(DATA, APP);
    // The validator is linked into the program, so no module search path is needed.
    auto contexto = inicializar_servidor(texto_caminho(APP));
    // A malformed port ends the start here, before a key is made.
    PORTA_PREFERIDA = porta_do_ambiente("DAVU_HTTP_PORTA", PORTA_HTTP_PADRAO);
    PORTA_HUB = porta_do_ambiente("DAVU_HUB_PORTA", PORTA_HUB_PADRAO);
    CHAVE = gerar_chave();
    return contexto;
}

}  // namespace davu
