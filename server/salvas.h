#pragma once
// Saved analyses: the occurrences of an analysis as a file "<rid>.json" in SALVAS.
#include <string>
#include <string_view>

namespace davu {

struct Configuracao;

// An analysis id names a file only when it is one or more ASCII digits, so no
// request can name anything outside SALVAS.
bool rid_valido(std::string_view rid);

// The saved file of a valid rid, in SALVAS.
std::string arquivo_salvo(const Configuracao& c, const std::string& rid);

}  // namespace davu
