#pragma once
// Period dates given by users: a date, a date and time, or epoch digits, in UTC.
#include <cstdint>
#include <optional>

#include "comum/json.h"

namespace davu {

// Epoch seconds of `txt` (a text or a number; null gives nothing). Forms, after
// the digits test: "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d"; with `fim`
// a bare date moves to the next midnight. Anything else throws PedidoSaida
// "data inválida: <txt> (use AAAA-MM-DD ou AAAA-MM-DD HH:MM, UTC)".
std::optional<int64_t> data_ep(const Json& txt, bool fim = false);

}  // namespace davu
