/*
 * Sorts addresses by scheme and host; schemes other than http and https stay inside.
 */
#include "agente/navegacao.h"

namespace davu {

bool abrir_fora(std::string_view esquema, std::string_view host) {
    const bool local = host == "127.0.0.1" || host == "localhost";
    return !local && (esquema == "http" || esquema == "https");
}

}  // namespace davu
