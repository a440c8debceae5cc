#pragma once
// What the agent tells the user in its own message boxes, and the log lines
// that go with them.
#include <filesystem>
#include <string>
#include <system_error>

namespace davu {

inline constexpr const char* TEXTO_JA_ABERTO = "O ORVELA Davu já está aberto (veja o ícone perto do relógio).";

// Why the single-instance lock could not be made, another instance aside.
enum class FalhaTrava {
    sem_permissao,     // the data folder cannot be written
    arquivo_estranho,  // a davu.lock is there that no running agent holds
    sistema,           // any other failure of the file system
};

// The start refused because davu.lock cannot be made in the data folder `data`.
std::string texto_trava_impossivel(const std::filesystem::path& data, FalhaTrava motivo);

// The log line of a second instance that finds the agent running.
std::string linha_segunda_instancia(int porta_http, int porta_hub);

// A file error in the user's words (Portuguese for the usual ones).
std::string texto_erro_arquivo(std::error_code ec);

// The notice and the log line of a download that could not go to `destino`
// and was kept at `guardado`.
std::string texto_download_nao_salvo(const std::filesystem::path& destino, const std::string& erro,
                                     const std::filesystem::path& guardado);
std::string linha_download_nao_salvo(const std::filesystem::path& destino, const std::string& erro,
                                     const std::filesystem::path& guardado);

}  // namespace davu
