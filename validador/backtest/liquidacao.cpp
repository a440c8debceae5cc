/*
 * Turns a rule line into the numeric contract that settlement works on, and settles one entry of a
 * loaded market. liquidar passes the result of contrato_liq, which rejects labels, units and
 * digits it cannot use, to the liquidar_em template together with a thin view of the market. The
 * view only borrows the market's arrays and indexes them unchecked, so the tick must lie in 0 ..
 * T-1.
 */
#include "validador/backtest/liquidacao.h"

#include <algorithm>

#include "comum/erros.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/regra.h"
#include "validador/backtest/tabelas.h"

namespace davu {

std::string_view texto_estado(EstadoLiq e) {
    switch (e) {
        case EstadoLiq::ok: return "ok";
        case EstadoLiq::buraco: return "buraco";
        case EstadoLiq::fim: return "fim";
    }
    return "fim";
}

ContratoLiq contrato_liq(const Regra& R) {
    using T = ContratoLiq::Tipo;
    ContratoLiq c;
    const std::string& L = R.label;
    if (L == "ODD") c.tipo = T::odd;
    else if (L == "EVEN") c.tipo = T::even;
    else if (L == "UNDER") c.tipo = T::under;
    else if (L == "OVER") c.tipo = T::over;
    else if (L == "MATCH") c.tipo = T::match;
    else if (L == "DIFERE") c.tipo = T::difere;
    else if (L == "CALL") c.tipo = T::call;
    else if (L == "PUT") c.tipo = T::put;
    else if (L == "ONLY UP") c.tipo = T::only_up;
    else if (L == "ONLY DOWN") c.tipo = T::only_down;
    else throw Falha("contrato sem liquidação no validador: " + L, TipoErro::valor);
    // Relies on the enum listing the six digit contracts first, up to difere. The flag moves the
    // exit of tick durations: with N = 5 from tick 10, a digit contract exits at 15 and a price
    // contract at 16.
    c.de_digito = c.tipo <= T::difere;
    c.N = R.N;
    if (R.un == "t") {
        c.seg = 0;
    } else {
        auto it = SEG.find(R.un);
        if (it == SEG.end()) throw Falha("unidade de duração sem liquidação: " + R.un, TipoErro::valor);
        c.seg = it->second;
    }
    // ODD and EVEN never read R.digit and leave dd at 0.
    if (c.tipo == T::under || c.tipo == T::over || c.tipo == T::match || c.tipo == T::difere) {
        if (R.digit.size() != 1 || R.digit[0] < '0' || R.digit[0] > '9') {
            throw Falha("dígito inválido: " + R.digit, TipoErro::valor);
        }
        c.dd = R.digit[0] - '0';
    }
    return c;
}

namespace {

// Settlement's view of a complete Mercado.
struct VistaMercado {
    const Mercado& M;
    int64_t total() const { return M.T; }
    int64_t epoch(int64_t t) const { return M.e[static_cast<size_t>(t)]; }
    int64_t fim_leitura(int64_t t) const {
        return M.seg_fim[static_cast<size_t>(leitura_de(M.seg_ini, t))];
    }
    // Ticks exactly on ep count: epochs 100, 102, 104 with ep = 102 give 2, and posicoes_em
    // subtracts 1 to reach tick 1.
    int64_t contar_ate(int64_t ep) const {
        return std::upper_bound(M.e.begin(), M.e.end(), ep) - M.e.begin();
    }
    int digito(int64_t t) const { return M.d[static_cast<size_t>(t)]; }
    int64_t preco(int64_t t) const { return M.pi[static_cast<size_t>(t)]; }
};

}  // namespace

Liquidacao liquidar(const Mercado& M, const Regra& R, int64_t i) {
    return liquidar_em(VistaMercado{M}, contrato_liq(R), i);
}

}  // namespace davu
