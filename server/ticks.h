#pragma once
// Tick windows for the app's charts, through the tick cache.
#include <cstddef>
#include <cstdint>
#include <string>

#include "comum/json.h"
#include "server/estado.h"

namespace davu {

class Contexto;

inline constexpr size_t JANELA_MAX = 400;

// The whole series of a market, from the context's cache or read through its
// validator (and then cached). Throws Falha "mercado inválido" for a symbol
// outside MERCADOS.
CacheTicks::Serie _ticks_mercado(Contexto& ctx, const std::string& sym);

// Rows [epoch, price text, last digit] of the ticks with de <= epoch <= ate,
// the earliest JANELA_MAX of them.
Json janela_ticks(const SerieTicks& serie, int64_t de, int64_t ate);

}  // namespace davu
