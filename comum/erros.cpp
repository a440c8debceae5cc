/*
 * Names an exception's kind by its dynamic type, not its message.
 */
#include "comum/erros.h"

namespace davu {

std::string tipo_do_erro(const std::exception& e) {
    if (auto* erro = dynamic_cast<const Erro*>(&e)) return std::string(erro->tipo());
    return "Falha";
}

}  // namespace davu
