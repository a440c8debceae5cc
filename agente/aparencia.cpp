/*
 * Prepares the browser switches and picks the icon file for the GUI start, without touching the
 * environment itself.
 */
#include "agente/aparencia.h"

namespace davu {

std::string flags_navegador(const std::optional<std::string>& atual) {
    std::string t = atual.value_or(std::string()) + FLAGS_SEGUNDO_PLANO;
    static constexpr const char* BRANCOS = " \t\n\r\f\v";
    const size_t ini = t.find_first_not_of(BRANCOS);
    if (ini == std::string::npos) return {};
    return t.substr(ini, t.find_last_not_of(BRANCOS) - ini + 1);
}

std::optional<std::filesystem::path> escolher_icone(const std::filesystem::path& app) {
    for (const auto& c : {app / "Davu.ico", app / "assets" / "favicon.png"}) {
        std::error_code ec;
        // This overload reports a failed lookup as false instead of throwing, so the next
        // candidate is tried.
        if (std::filesystem::exists(c, ec)) return c;
    }
    return std::nullopt;
}

}  // namespace davu
