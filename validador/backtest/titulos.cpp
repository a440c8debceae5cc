#include "validador/backtest/titulos.h"

namespace davu {

std::string titulo_condicao(const Json&) { return {}; }

}  // namespace davu
