#pragma once
// The pattern language of PADRÃO conditions.
#include <cstdint>

#include "comum/json.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/recusa.h"

namespace davu {

// Compiled pattern: `alts` is a list of alternatives, each [tag, body]:
//   ["seq", "OEU"]                          one code per tick, the last one the current tick;
//   ["pos", [[1, ">", 4], [2, "=", 0]]]     digit tests (distance back, operator, digit).
// `need` is the history the pattern needs (at least 1).
struct PadraoCompilado {
    Json alts;
    int64_t need = 0;
};

// Compiles a condition's "pattern" value (any type; absent = null), or gives
// the app's refusal.
OuRecusa<PadraoCompilado> compilar_padrao(const Json& src);
// The same, a refusal thrown as ErroMensagem.
PadraoCompilado parse_padrao(const Json& src);

// Truth values of one code (O, E, U, D, N, '0'..'9') at every tick.
MascaraGatilhos _codigo(const Mercado& M, char ch);

// OR over the alternatives of `alts` (as parse_padrao made them), per tick.
MascaraGatilhos cond_padrao(const Mercado& M, const Json& alts);
// The same into `res`, whose memory is reused.
void cond_padrao(const Mercado& M, const Json& alts, MascaraGatilhos& res);

}  // namespace davu
