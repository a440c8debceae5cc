#pragma once
// The quit question: how many boxes run, and what the user is asked.
#include <cstdint>
#include <optional>
#include <string>

#include "comum/json.h"

namespace davu {

// The app page's answer to window.davuRodando() as a box count: 0 for a false
// value (nothing, null, false, 0, "", [] or {}); a number cut toward zero, true
// as 1, a text holding a decimal integer. nullopt when it cannot be converted.
std::optional<int64_t> contagem_tela(const Json& resposta);

// Hub count plus page count, without overflow.
int64_t total_rodando(int64_t hub, int64_t tela);

// "Sair do ORVELA Davu?" for 0, else the total and " caixinha(s) operando neste
// PC. Sair do Davu e parar tudo?".
std::string texto_pergunta(int64_t total);

}  // namespace davu
