#pragma once
// Settlement of one entry: entry, exit and result ticks, whether the base can
// give the result, and whether the contract wins.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace davu {

class Mercado;
class Regra;

enum class EstadoLiq : uint8_t { ok, buraco, fim };

// "ok", "buraco" or "fim".
std::string_view texto_estado(EstadoLiq e);

// ok:     rix = result tick, win set, ent / sai set;
// buraco: rix = first tick after the gap, the rest absent;
// fim:    everything absent (rix -1).
struct Liquidacao {
    EstadoLiq estado = EstadoLiq::fim;
    int64_t rix = -1;
    std::optional<bool> win;
    std::optional<int64_t> ent;
    std::optional<int64_t> sai;
};

// What settlement reads of a rule line, worked out once per line.
struct ContratoLiq {
    enum class Tipo : uint8_t { odd, even, under, over, match, difere, call, put, only_up, only_down };
    Tipo tipo = Tipo::call;
    bool de_digito = false;
    int64_t N = 1;
    int64_t seg = 0;  // seconds per unit; 0 for tick durations
    int dd = 0;       // the row's digit (digit-comparing contracts)
};

// Fails (Falha) for a label the validator cannot settle.
ContratoLiq contrato_liq(const Regra& R);

// Settles the entry that rule line R opens on tick i of market M (0 <= i < T).
Liquidacao liquidar(const Mercado& M, const Regra& R, int64_t i);

// The settlement over any tick view V that offers:
//   int64_t total() const;              tick count
//   int64_t epoch(int64_t t) const;
//   int64_t fim_leitura(int64_t t) const;  last tick of the reading holding t
//   int64_t contar_ate(int64_t ep) const;  number of ticks with epoch <= ep
//   int digito(int64_t t) const;  int64_t preco(int64_t t) const;
// The ticks of the entry only: `win` stays absent.
template <class V>
Liquidacao posicoes_em(const V& M, const ContratoLiq& c, int64_t i) {
    const int64_t f = M.fim_leitura(i);
    int64_t ent, sai, rix;
    if (c.seg == 0) {
        ent = i + 1;
        sai = c.de_digito ? i + c.N : i + c.N + 1;
        rix = sai;
    } else {
        const int64_t e_i = M.epoch(i);
        const int64_t dur = c.N * c.seg;
        const int64_t fim_ep = e_i > std::numeric_limits<int64_t>::max() - dur
                                   ? std::numeric_limits<int64_t>::max()
                                   : e_i + dur;
        const int64_t j = M.contar_ate(fim_ep) - 1;
        ent = i + 1;
        sai = j;
        rix = (j > i && M.epoch(j) == fim_ep) ? j : j + 1;
    }
    Liquidacao r;
    if (rix > f || sai <= i) {
        if (f == M.total() - 1) {
            r.estado = EstadoLiq::fim;
        } else {
            r.estado = EstadoLiq::buraco;
            r.rix = f + 1;
        }
        return r;
    }
    r.estado = EstadoLiq::ok;
    r.rix = rix;
    r.ent = ent;
    r.sai = sai;
    return r;
}

// Whether the contract wins between the entry and exit ticks of a settlement.
template <class V>
bool vence_em(const V& M, const ContratoLiq& c, int64_t ent, int64_t sai) {
    using T = ContratoLiq::Tipo;
    bool win = false;
    switch (c.tipo) {
        case T::odd: win = M.digito(sai) % 2 == 1; break;
        case T::even: win = M.digito(sai) % 2 == 0; break;
        case T::under: win = M.digito(sai) < c.dd; break;
        case T::over: win = M.digito(sai) > c.dd; break;
        case T::match: win = M.digito(sai) == c.dd; break;
        case T::difere: win = M.digito(sai) != c.dd; break;
        case T::call: win = M.preco(sai) > M.preco(ent); break;
        case T::put: win = M.preco(sai) < M.preco(ent); break;
        case T::only_up:
        case T::only_down: {
            win = true;
            for (int64_t t = ent + 1; t <= sai && win; ++t) {
                const int64_t a = M.preco(t - 1), b = M.preco(t);
                win = c.tipo == T::only_up ? b > a : b < a;
            }
            break;
        }
    }
    return win;
}

template <class V>
Liquidacao liquidar_em(const V& M, const ContratoLiq& c, int64_t i) {
    Liquidacao r = posicoes_em(M, c, i);
    if (r.estado == EstadoLiq::ok) r.win = vence_em(M, c, *r.ent, *r.sai);
    return r;
}

}  // namespace davu
