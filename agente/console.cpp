#include "agente/console.h"

namespace davu {

std::string nome_arquivo_fonte(std::string_view fonte) {
    // The query carries the access key: it must never reach the log.
    fonte = fonte.substr(0, fonte.find_first_of("?#"));
    const size_t barra = fonte.rfind('/');
    if (barra != std::string_view::npos) fonte.remove_prefix(barra + 1);
    return std::string(fonte);
}

std::string linha_console(std::string_view mensagem, std::string_view fonte, int linha) {
    std::string r = "operador: ";
    r += mensagem;
    r += " (";
    r += nome_arquivo_fonte(fonte);
    r += ':';
    r += std::to_string(linha);
    r += ')';
    return r;
}

}  // namespace davu
