#include "validador/backtest/regra.h"

#include "comum/erros.h"

namespace davu {

Regra::Regra(const Json&, int64_t idx) : i(idx) { throw Falha("Regra: em construção"); }

std::vector<std::string> condicoes_indicador(const Json&) { return {}; }

}  // namespace davu
