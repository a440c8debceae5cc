#pragma once
// Port probe for the agent's two listeners.
#include <cstdint>

#include "agente/configuracao_agente.h"

namespace davu {

// A TCP port that a listener could just bind on 127.0.0.1: `pref` when free, else one
// the system assigns. The probe socket is closed again, so the port is not held.
// Throws Falha "sem porta livre" when neither binds, and Falha (TipoErro::valor)
// for a `pref` outside 0 to 65535.
int porta_livre(int64_t pref = PORTA_PREFERIDA);

}  // namespace davu
