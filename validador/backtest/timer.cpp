#include "validador/backtest/timer.h"

#include "comum/erros.h"

namespace davu {

Json parse_timer(const Json&) { throw Falha("parse_timer: em construção"); }
std::string texto_timer(const Json&) { return {}; }
Timer timer_de(const Json&) { return {}; }
bool timer_casa(const Timer&, int64_t) { return false; }
void aplicar_timer(MascaraGatilhos&, const std::vector<int64_t>&, const Json&) {}
MascaraGatilhos cond_timer(const Mercado& M, const Json&) { return MascaraGatilhos(static_cast<size_t>(M.T), 0); }

}  // namespace davu
