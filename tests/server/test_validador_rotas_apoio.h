#pragma once
// Small tick bases and documents for the validator routes' tests, written with
// the project's own ".dvt" writer.
#include <filesystem>
#include <string>
#include <vector>

#include "comum/arquivos.h"
#include "comum/json.h"
#include "validador/compactar_base.h"

namespace davu::teste {

// A market whose EVEN 1-tick entries win or lose by the given outcomes: entry k
// opens on tick k and settles on tick k+1, so tick k+1 ends in an even digit
// for a 'W' and an odd one for an 'L'. Ticks are 2 s apart for "R_" markets,
// 1 s for the others.
inline void escrever_mercado(const std::filesystem::path& pasta, const std::string& sym,
                             const std::string& resultados, int64_t e0 = 1700000000) {
    const int64_t passo = sym.rfind("R_", 0) == 0 ? 2 : 1;
    std::vector<int64_t> ep, pr;
    for (size_t t = 0; t <= resultados.size(); ++t) {
        const int digito = t == 0 ? 0 : (resultados[t - 1] == 'W' ? 2 : 1);
        ep.push_back(e0 + passo * static_cast<int64_t>(t));
        pr.push_back(100000 + 10 * static_cast<int64_t>(t) + digito);
    }
    std::filesystem::create_directories(pasta);
    gravar_dvt(texto_caminho(pasta / (sym + ".dvt")), sym, ep, pr, 2);
}

// A bot of one EVEN 1-tick line that triggers on every tick.
inline Json bot_par() {
    return Json{{"id", "b1"},
                {"name", "par"},
                {"rows", Json::array({Json{{"contract_label", "EVEN"},
                                           {"duration", 1},
                                           {"duration_unit", "t"},
                                           {"conditions", Json::array({Json{{"kind", "UNIVERSAL"}}})}}})}};
}

inline Json caixa(const std::vector<std::string>& mercados, Json resto = Json::object()) {
    Json c = {{"nome", "cx"}, {"botId", "b1"}, {"mercados", mercados}};
    for (auto& [k, v] : resto.items()) c[k] = v;
    return c;
}

}  // namespace davu::teste
