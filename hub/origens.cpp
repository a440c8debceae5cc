/*
 * Builds the set of Origin values from the local addresses, a build-time list and a list passed at
 * run time, splitting both lists with the same function.
 */
#include "hub/origens.h"

#ifndef DAVU_ORIGENS_SITE
#define DAVU_ORIGENS_SITE ""
#endif

namespace davu {

namespace {

std::vector<std::string> itens_nao_vazios(std::string_view lista) {
    std::vector<std::string> itens;
    size_t ini = 0;
    while (ini <= lista.size()) {
        size_t fim = lista.find(',', ini);
        // The last item runs to the end of the text; ini then becomes size + 1, which ends the
        // loop. "a,,b" gives "a" and "b".
        if (fim == std::string_view::npos) fim = lista.size();
        if (fim > ini) itens.emplace_back(lista.substr(ini, fim - ini));
        ini = fim + 1;
    }
    return itens;
}

}  // namespace

const std::vector<std::string> ORIGENS_SITE = itens_nao_vazios(DAVU_ORIGENS_SITE);

std::set<std::string> montar_origens(int porta_http, std::string_view extra) {
    const std::string porta = std::to_string(porta_http);
    // The set merges duplicates, so a porta_http of 8777 leaves two local origins, not four.
    std::set<std::string> origens{
        "http://127.0.0.1:" + porta,
        "http://localhost:" + porta,
        "http://127.0.0.1:8777",
        "http://localhost:8777",
    };
    for (const auto& o : ORIGENS_SITE) origens.insert(o);
    for (auto& o : itens_nao_vazios(extra)) origens.insert(std::move(o));
    return origens;
}

}  // namespace davu
