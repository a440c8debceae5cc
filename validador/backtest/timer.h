#pragma once
// TIMER conditions: a UTC clock mask "HH:MM:SS" with XX for any value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comum/json.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/recusa.h"

namespace davu {

// Compiles a condition's "timer" value (any type; absent = null) into
// [hour, minute, second], each an integer or null, or the app's refusal.
OuRecusa<Json> compilar_timer(const Json& txt);
// The same, a refusal thrown as ErroMensagem.
Json parse_timer(const Json& txt);

// Canonical "HH:MM:SS" text ("XX" for any), or the raw value as text when it
// does not compile. Never fails.
std::string texto_timer(const Json& txt);

// A compiled timer ("_timer") read back; an absent field matches every tick.
struct Timer {
    std::optional<int64_t> hora, minuto, segundo;
};
Timer timer_de(const Json& compilado);

// Whether epoch `e` (UTC seconds) matches.
bool timer_casa(const Timer& t, int64_t e);

// ANDs the timer match into `ok` (one entry per epoch of `e`), in place.
void aplicar_timer(MascaraGatilhos& ok, const std::vector<int64_t>& e, const Json& compilado);

// The match alone over a series' epochs.
MascaraGatilhos cond_timer(const Mercado& M, const Json& compilado);

}  // namespace davu
