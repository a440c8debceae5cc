#pragma once
// Tick windows for the app's charts, through the tick cache.
#include <cstddef>
#include <cstdint>
#include <string>

#include "comum/json.h"
#include "server/estado.h"

namespace davu {

inline constexpr size_t JANELA_MAX = 400;

// The whole series of a market, from the cache or read through the validator
// (and then cached). Throws Falha "mercado inválido" for a symbol outside MERCADOS.
CacheTicks::Serie _ticks_mercado(const std::string& sym);

// Rows [epoch, price text, last digit] of the ticks with de <= epoch <= ate,
// the earliest JANELA_MAX of them.
Json janela_ticks(const SerieTicks& serie, int64_t de, int64_t ate);

}  // namespace davu
