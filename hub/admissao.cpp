/*
 * Classifies a new connection from its request target, Origin and key, and turns header values
 * into quoted log text. Both functions depend only on their arguments and keep no state, so acting
 * on the result is left to the caller.
 */
#include "hub/admissao.h"

namespace davu {

Admissao admitir(std::string_view alvo, std::string_view origem, std::string_view chave,
                 const std::set<std::string>& origens) {
    const bool origem_ok = origens.find(std::string(origem)) != origens.end();
    if (alvo.starts_with("/operador")) {
        const std::string prova = "chave=" + std::string(chave);
        const bool chave_ok = alvo.find(prova) != std::string_view::npos;
        return chave_ok && origem_ok ? Admissao::operador : Admissao::operador_recusado;
    }
    if (alvo.starts_with("/tela")) return origem_ok ? Admissao::tela : Admissao::tela_recusada;
    return Admissao::caminho_desconhecido;
}

std::string texto_citado(std::string_view valor) {
    const bool tem_simples = valor.find('\'') != std::string_view::npos;
    const bool tem_dupla = valor.find('"') != std::string_view::npos;
    // With it's the quote is a double one and nothing needs escaping; with both kinds present it
    // falls back to single, and the ' inside is escaped.
    const char aspa = tem_simples && !tem_dupla ? '"' : '\'';
    static constexpr char HEX[] = "0123456789abcdef";
    std::string s(1, aspa);
    // Read as unsigned so that bytes above 0x7F compare as 128 to 255 and the shifts below stay
    // inside HEX.
    for (unsigned char c : valor) {
        if (c == '\\' || c == static_cast<unsigned char>(aspa)) {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c == '\t') {
            s += "\\t";
        } else if (c == '\n') {
            s += "\\n";
        } else if (c == '\r') {
            s += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            s += "\\x";
            s += HEX[c >> 4];
            s += HEX[c & 15];
        } else if (c >= 0x80) {
            // Header bytes outside ASCII are read as escaped surrogates.
            s += "\\udc";
            s += HEX[c >> 4];
            s += HEX[c & 15];
        } else {
            s += static_cast<char>(c);
        }
    }
    s += aspa;
    return s;
}

}  // namespace davu
