#include "validador/backtest/porcentagem.h"

namespace davu {

MascaraGatilhos cond_pct(const Mercado& M, const Json&) { return MascaraGatilhos(static_cast<size_t>(M.T), 0); }

}  // namespace davu
