#pragma once
// Display title of one compiled condition record.
#include <string>

#include "comum/json.h"

namespace davu {

// "UNIVERSAL", "PADRÃO EEU", "TIMER XX:XX:10", "UP >= 7.0/10", "MACD(12,26,9) ACIMA DO SIGNAL"...
std::string titulo_condicao(const Json& c);

}  // namespace davu
