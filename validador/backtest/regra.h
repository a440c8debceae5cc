#pragma once
// One custom-bot rule row compiled and validated as the app's rule script does:
// "Uma linha do CUSTOM, compilada e validada como em compilarRegra()."
#include <cstdint>
#include <string>
#include <vector>

#include "comum/json.h"
#include "validador/backtest/recusa.h"

namespace davu {

class Regra {
public:
    // Compiles row `r`, the row at position `i` of the bot (inactive rows
    // count): the line, or the app's refusal of the row with its Portuguese
    // message. A row outside the app's format throws Falha.
    static OuRecusa<Regra> compilar(const Json& r, int64_t i);
    // The same, a refusal thrown as ErroMensagem.
    Regra(const Json& r, int64_t i);
    Regra(int64_t i, const Json& r) : Regra(r, i) {}

    int64_t i = 0;
    std::string nome;        // "PADRÃO A", "PADRÃO B", ...
    std::string label;       // a CONTRATOS label
    std::string un;          // "t", "s", "m" or "h"
    int64_t N = 1;           // duration in units of `un`
    std::string digit;       // "5" when the row has none
    bool hunter = false;
    std::string chave_taxa;  // "OVER 4", "EVEN", "CALL"
    std::string contrato;    // same text as chave_taxa
    std::vector<Json> conds; // compiled condition records, in row order
    int64_t need = 1;        // ticks of history a trigger needs, 1..590
    std::string gatilho;     // condition titles joined by " + "

private:
    Regra() = default;
};

// Condition names allowed for an indicator code; the first is the default.
std::vector<std::string> condicoes_indicador(const Json& ind);

}  // namespace davu
