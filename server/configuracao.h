#pragma once
// The local server's settings, read from the environment once at initialisation.
#include <chrono>
#include <cstdint>
#include <string>

namespace davu {

inline constexpr int BARREIRA_MAX = 40;
inline constexpr int LIMITE_SITE = 430;       // site-mode load limit, market-days
inline constexpr int PORTA_PADRAO = 8777;
inline constexpr const char* REST_PADRAO = "https://api.derivws.com";
inline constexpr const char* PREFIXO_PAT = "pat_";  // broker's personal-access tokens
inline constexpr long ESPERA_CORRETORA_MS = 18000;  // connect and every wait for data
// Bodies are refused with 413 above their route's cap, before any is read.
// POST "/api/validador" carries a bot and a box:
inline constexpr int64_t CORPO_VALIDADOR_MAX = 4LL << 20;
// POST "/api/dados" carries the app's whole data document:
inline constexpr int64_t DADOS_MAX = 256LL << 20;
// A run's whole body must arrive within this time from when the validator
// lock is taken, so that no slow client holds the lock while it sends.
inline constexpr std::chrono::seconds PRAZO_CORPO_VALIDADOR{10};
// Data-document texts held in memory at once (read, checked, written, or read
// back, with their indexes): two of the largest. A save or read waits for its
// share at most ESPERA_COTA in all, then is answered 503.
inline constexpr int64_t DADOS_EM_MEMORIA_MAX = 2 * DADOS_MAX;
inline constexpr std::chrono::seconds ESPERA_COTA{5};
// A save's body must arrive within 10 s plus 1 s per MiB it declares.
inline constexpr std::chrono::seconds PRAZO_CORPO_DADOS{10};
inline constexpr std::chrono::seconds PRAZO_CORPO_DADOS_MIB{1};
// A save waits this long at most for the one before it to finish its files.
inline constexpr std::chrono::seconds ESPERA_ARQUIVOS_DADOS{30};
inline constexpr const char* ORVELA_ADJ_PADRAO = "/opt/orvela-live/barrier_adj.json";

struct Configuracao {
    int porta = PORTA_PADRAO;   // PORTA
    bool site = false;          // SITE
    std::string pasta;          // PASTA: static root, parent of "validador"
    std::string rest = REST_PADRAO;
    std::string rest_ca;        // extra CA file for the broker's certificate (tests)
    std::string app_id_pat;     // APP_ID_PAT
    std::string salvas;         // SALVAS
    std::string dados;          // DADOS
    std::string base_val;       // BASE_VAL
};

// The settings from DAVU_PORTA, DAVU_SITE, DAVU_DADOS, DAVU_BASE (and
// DAVU_APP_ID_PAT, DAVU_REST, DAVU_REST_CA); `pasta` is the program folder.
// Throws Falha when DAVU_PORTA is not an integer.
Configuracao ler_configuracao(const std::string& pasta);

// Sets up the process for serving, once (HTTPS client, SIGPIPE ignored).
void preparar_processo();

// The value of an environment variable; empty text when missing.
std::string variavel(const char* nome);

// Path join with the platform's separator.
std::string juntar(const std::string& a, const std::string& b);

}  // namespace davu
