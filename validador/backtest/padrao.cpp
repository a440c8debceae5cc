#include "validador/backtest/padrao.h"

#include "comum/erros.h"

namespace davu {

PadraoCompilado parse_padrao(const Json&) { throw Falha("parse_padrao: em construção"); }
MascaraGatilhos _codigo(const Mercado& M, char) { return MascaraGatilhos(static_cast<size_t>(M.T), 0); }
MascaraGatilhos cond_padrao(const Mercado& M, const Json&) { return MascaraGatilhos(static_cast<size_t>(M.T), 0); }

}  // namespace davu
