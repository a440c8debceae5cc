#pragma once
// Analyses of a validator run: the entry records grouped into occurrences, and
// the result document completed into the analysis that the app page shows.
#include <cstddef>
#include <string>

#include "comum/json.h"
#include "server/ocorrencias.h"

namespace davu {

class Analises;
class Contexto;

// Analyses with more entries than this are not kept in memory in site mode.
inline constexpr size_t ENTRADAS_MAX_SITE = 300000;
// How many of the last entry records an analysis carries.
inline constexpr size_t ENTRADAS_ANALISE = 300;

// Each occurrence is one MASTER sequence with the unbroken run of loss-virtual
// entries just before it, up to and including its WIN MASTER entry (or its last
// LOSS MASTER entry when no win follows). Returns the list of
// {"ini", "sym", "loss", "win", "maxStake", "ent"}; `ent` is not changed.
Json _ocorrencias(const Json& ent);

// Takes "entradas" out of a result made with entries recorded, stores its
// occurrences in the context's OCORR under a new id (in site mode only for
// up to ENTRADAS_MAX_SITE entries) and completes `r` in place with "rid",
// "n_entradas", "n_ocorr", "dist", "dias", "ocorr_dia", "pior", the last
// entries in "entradas" and the report in "texto".
void _preparar(Contexto& ctx, Json& r);
// The same for a result whose entries went to `agrupador` (made by
// agrupador_da_analise) as the run recorded them.
void _preparar(Contexto& ctx, Json& r, Agrupador&& agrupador);
// The grouper of a validator run: in site mode it keeps no occurrences of a run
// of more than ENTRADAS_MAX_SITE entries.
Agrupador agrupador_da_analise(const Contexto& ctx);

// A new analysis id: the millisecond clock followed by the number of analyses
// in memory; a clash with an id still in memory moves the clock part on.
std::string novo_rid(const Analises& ocorr);

}  // namespace davu
