#include "agente/argumentos.h"

#include <algorithm>

namespace davu {

bool tem_argumento(const std::vector<std::string>& args, std::string_view opcao) {
    return std::find(args.begin(), args.end(), opcao) != args.end();
}

bool pelo_link(const std::vector<std::string>& args) {
    // Only ASCII letters can lower-case into "davu:", so an ASCII comparison of
    // the first five bytes is the whole test.
    static constexpr std::string_view PREFIXO = "davu:";
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < PREFIXO.size()) continue;
        bool igual = true;
        for (size_t k = 0; k < PREFIXO.size() && igual; ++k) {
            char c = a[k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            igual = c == PREFIXO[k];
        }
        if (igual) return true;
    }
    return false;
}

std::vector<std::string> argumentos_efetivos(const std::vector<std::string>& args) {
    std::vector<std::string> r = args;
    if (pelo_link(args) && !tem_argumento(args, "--background")) r.push_back("--background");
    return r;
}

}  // namespace davu
