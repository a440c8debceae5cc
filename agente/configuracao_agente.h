#pragma once
// The agent's process-wide configuration, settled once by configurar() before
// anything listens or any window exists.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "comum/arquivos.h"  // caminho_utf8, texto_caminho
#include "comum/programa.h"  // pasta_do_programa, ler_variavel, definir_variavel

namespace davu {

class Contexto;

inline constexpr const char* VERSAO = "0.5.0";
inline constexpr int64_t PORTA_HTTP_PADRAO = 47777;
inline constexpr int64_t PORTA_HUB_PADRAO = 47778;

extern std::filesystem::path APP;    // program folder
extern std::filesystem::path DATA;   // per-user data folder
extern int64_t PORTA_PREFERIDA;      // preferred HTTP port
extern int64_t PORTA_HUB;            // preferred hub port
extern std::string CHAVE;            // per-start access key; never stored or logged

// The user's home folder; throws Falha when none can be determined.
std::filesystem::path pasta_pessoal();

// DAVU_DATA, else "ORVELA Davu" in LOCALAPPDATA, else in the home folder
// (empty values count as absent). Not created here.
std::filesystem::path escolher_pasta_dados();
// Creates the folder and its parents; throws Falha when it cannot be made.
void criar_pasta_dados(const std::filesystem::path& data);
// DAVU_DADOS (only when not present at all) and DAVU_BASE (when missing or empty).
void definir_padroes_ambiente(const std::filesystem::path& data, const std::filesystem::path& app);
// The decimal integer of a port variable, or `padrao` when missing or empty;
// throws Falha when the text is not an integer.
int64_t porta_do_ambiente(const char* nome, int64_t padrao);
// 16 bytes from the system's secure random source as 32 lowercase hex digits.
std::string gerar_chave();

// Every step of the configuration in order, with `app` as the program folder;
// the local HTTP server is initialised in between, and its context (for the
// HTTP listener) returned. Throws on any failure.
std::shared_ptr<Contexto> configurar(const std::filesystem::path& app);

}  // namespace davu
