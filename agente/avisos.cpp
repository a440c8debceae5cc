/*
 * Turns failures and refusals into the Portuguese sentences of the message boxes and into their
 * matching log lines. Each function only builds and returns a string, so showing, printing or
 * logging it is the caller's part. A failed download passes through two of them in turn: the error
 * code becomes a short reason first, and that reason then goes into both the notice and the log
 * line, so the two agree.
 */
#include "agente/avisos.h"

#include "agente/configuracao_agente.h"

namespace davu {

std::string texto_trava_impossivel(const std::filesystem::path& data, FalhaTrava motivo) {
    // The last branch takes whatever is not named before it, so a value added to FalhaTrava reads
    // as a file system error until it gets its own case.
    const char* porque = motivo == FalhaTrava::sem_permissao      ? "sem permissão de escrita"
                         : motivo == FalhaTrava::arquivo_estranho ? "já existe ali um davu.lock que não é de um "
                                                                    "ORVELA Davu aberto"
                                                                  : "erro do sistema de arquivos";
    return std::string("O ORVELA Davu não pôde iniciar: não foi possível criar o arquivo davu.lock na pasta de dados (") +
           porque + ").\nPasta de dados: " + texto_caminho(data);
}

std::string linha_segunda_instancia(int porta_http, int porta_hub) {
    return "segunda instância recusada (http " + std::to_string(porta_http) + ", hub " + std::to_string(porta_hub) +
           "): o ORVELA Davu já está aberto";
}

std::string texto_erro_arquivo(std::error_code ec) {
    // System codes differ between platforms, so the code is mapped to its portable condition
    // first: Windows error 5 (access denied) becomes permission_denied and gives "sem permissão".
    const std::error_condition c = ec.default_error_condition();
    if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted) return "sem permissão";
    if (c == std::errc::read_only_file_system) return "o disco só permite leitura";
    if (c == std::errc::no_space_on_device) return "o disco está cheio";
    if (c == std::errc::no_such_file_or_directory) return "a pasta não existe";
    if (c == std::errc::not_a_directory) return "uma parte do caminho não é uma pasta";
    if (c == std::errc::is_a_directory) return "já existe uma pasta com esse nome";
    if (c == std::errc::filename_too_long) return "nome longo demais";
    // A code without a portable equivalent keeps its own category's message.
    return c.category() == std::generic_category() ? c.message() : ec.message();
}

std::string texto_download_nao_salvo(const std::filesystem::path& destino, const std::string& erro,
                                     const std::filesystem::path& guardado) {
    return "Não foi possível salvar o arquivo em " + texto_caminho(destino) + " (" + erro +
           ").\n\nO arquivo foi guardado em " + texto_caminho(guardado) + ".";
}

std::string linha_download_nao_salvo(const std::filesystem::path& destino, const std::string& erro,
                                     const std::filesystem::path& guardado) {
    return "download não salvo em " + texto_caminho(destino) + " (" + erro + "): guardado em " +
           texto_caminho(guardado);
}

}  // namespace davu
