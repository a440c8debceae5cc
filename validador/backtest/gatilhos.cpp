#include "validador/backtest/gatilhos.h"

#include <string>

#include "comum/erros.h"
#include "validador/backtest/cond_indicador.h"
#include "validador/backtest/mascaras.h"
#include "validador/backtest/padrao.h"
#include "validador/backtest/porcentagem.h"
#include "validador/backtest/regra.h"
#include "validador/backtest/timer.h"

namespace davu {

namespace {

void e_logico(MascaraGatilhos& ok, const MascaraGatilhos& m) {
    const size_t n = ok.size() < m.size() ? ok.size() : m.size();
    uint8_t* __restrict o = ok.data();
    const uint8_t* __restrict a = m.data();
    for (size_t t = 0; t < n; ++t) o[t] &= a[t];
}

}  // namespace

MascaraGatilhos gatilhos_regra(const Mercado& M, const Regra& R) {
    MascaraGatilhos ok, rascunho;
    gatilhos_regra(M, R, ok, rascunho);
    return ok;
}

void gatilhos_regra(const Mercado& M, const Regra& R, MascaraGatilhos& ok, MascaraGatilhos& rascunho) {
    const size_t T = static_cast<size_t>(M.T);
    if (M.dir.size() != T) throw Falha("máscara pedida sobre série liberada: " + M.sym);
    auto tipo = [](const Json& c) {
        const auto it = c.find("kind");
        return (it != c.end() && it->is_string()) ? it->get<std::string>() : std::string();
    };
    // A first PADRÃO condition is written straight into `ok`, then the history
    // guard (hlen >= need: off on the first need - 1 ticks of every reading).
    const bool direto = !R.conds.empty() && tipo(R.conds.front()) == "PADRÃO";
    if (direto) {
        const Json& c = R.conds.front();
        const auto a = c.find("_alts");
        cond_padrao(M, a != c.end() ? *a : Json(), ok);
    } else {
        ok.assign(T, 1);
    }
    zerar_inicio_leituras(ok, M, R.need);

    // Every condition runs over the whole series, even once `ok` is all false:
    // a failure of a later condition must not be hidden.
    for (size_t i = direto ? 1 : 0; i < R.conds.size(); ++i) {
        const Json& c = R.conds[i];
        const std::string k = tipo(c);
        if (k == "PADRÃO") {
            const auto a = c.find("_alts");
            cond_padrao(M, a != c.end() ? *a : Json(), rascunho);
            e_logico(ok, rascunho);
        } else if (k == "TIMER") {
            const auto tm = c.find("_timer");
            if (M.e.size() != T) throw Falha("timer pedido sobre série sem épocas: " + M.sym);
            aplicar_timer(ok, M.e, tm != c.end() ? *tm : Json());
        } else if (k == "PORCENTAGEM") {
            e_logico(ok, cond_pct(M, c));
        } else if (k == "INDICADORES") {
            e_logico(ok, cond_indicador(M, c));
        }
    }
}

}  // namespace davu
