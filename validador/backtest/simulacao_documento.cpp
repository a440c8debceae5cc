// simular's last step: the result document of one barrier's lane. The state
// records as the replay left them, the rule lines and their payouts, the
// period, and the bank ladder (the stakes of the longest MASTER loss run).
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "comum/datas.h"
#include "comum/erros.h"
#include "comum/json.h"
#include "comum/numeros.h"
#include "comum/texto.h"
#include "validador/backtest/regra.h"
#include "validador/backtest/simulacao_interna.h"

namespace davu::sim {

namespace {

// The stakes in playing order and their running sum, rounded to two decimals at each step.
struct Escada {
    Json stakes = Json::array();
    double banca = 0.0;
};

// The stakes of the longest MASTER loss run plus the entry that closes it,
// played from zero profit and debt, at the bot's smallest rate.
Escada escada_de_banca(const Gestao& g, double tx_min, int64_t maior_master) {
    Escada r;
    // `s_k` is the stake of the fixed and MARTINGALE modes, `div` the debt that the adjustable
    // mode works from. Both advance on each pass, but only one of them sets the stake.
    double s_k = g.stake, div = 0.0;
    auto sem_payout = [] {
        return std::string("divisão por zero: menor payout 0 na escada do modo AJUSTÁVEL AO LUCRO");
    };
    // Runs once more than the loss count, so a run of 0 still gives one stake. MARTINGALE from
    // 1.00 with factor 2 and a longest run of 3 gives 1, 2, 4 and 8, a bank of 15.
    for (int64_t passo_l = 0; passo_l < maior_master + 1; ++passo_l) {
        const double s = g.ajustavel ? stake_ajustavel(div, g.lucro, tx_min, sem_payout) : s_k;
        r.stakes.push_back(s);
        r.banca = arredondar(r.banca + s, 2);
        // Every stake is added as if lost, so in the adjustable mode the next one has to cover all
        // those before it.
        div = up2(div + s);
        if (g.martingale) s_k = up2(s_k * g.fator);
    }
    return r;
}

// The count followed by the unit letter: 5 and "t" give "5t".
std::string duracao(const Regra& R) { return num(R.N) + R.un; }

// Keeps the order of the compiled rows; the report's header reads these same five keys for its
// rule lines.
Json doc_regras(const std::vector<Regra>& regras) {
    Json rs = Json::array();
    for (const Regra& R : regras) {
        Json r = Json::object();
        r["nome"] = R.nome;
        r["gatilho"] = R.gatilho;
        r["contrato"] = R.contrato;
        r["duracao"] = duracao(R);
        r["hunter"] = R.hunter;
        rs.push_back(std::move(r));
    }
    return rs;
}

Json doc_virtual(const Virtual& sv) {
    Json v = Json::object();
    v["total"] = sv.total;
    v["w"] = sv.w;
    v["l"] = sv.l;
    v["maiorSeq"] = sv.maiorSeq;
    return v;
}

Json doc_master(const Master& ms) {
    Json m = Json::object();
    m["total"] = ms.total;
    m["w"] = ms.w;
    m["l"] = ms.l;
    m["sem_resultado"] = ms.sem_resultado;
    m["maior_stake"] = ms.maior_stake;
    m["pior_saldo"] = ms.pior_saldo;
    return m;
}

Json doc_estado(const Estado& st) {
    Json s = Json::object();
    s["stake"] = st.stake;
    s["divida"] = st.divida;
    s["seqLoss"] = st.seqLoss;
    s["slaveLoss"] = st.slaveLoss;
    // The replay keeps the phase as a flag; the document spells it out, with "SLAVE" for the phase
    // of virtual entries.
    s["fase"] = st.master ? "MASTER" : "SLAVE";
    s["lucro"] = st.lucro;
    s["seqTotal"] = st.seqTotal;
    s["maiorTotal"] = st.maiorTotal;
    s["maiorMaster"] = st.maiorMaster;
    s["ciclos"] = st.ciclos;
    return s;
}

Json doc_extra(const Extra& ex, const std::vector<MercadoSim>& Ms, Escada&& escada, const Insumos& in) {
    Json x = Json::object();
    x["empates"] = ex.empates;
    Json exs = Json::array();
    for (const Empate& em : ex.exemplos_empate) {
        Json e = Json::object();
        e["epoch"] = em.epoch;
        Json syms = Json::array();
        // The tie holds positions in the whole market vector, not in the list of active ones, so
        // `Ms` must be passed unfiltered.
        for (size_t kk : em.ks) syms.push_back(Ms[kk].sym);
        e["mercados"] = std::move(syms);
        // The first market of the tie is the one that entered, so `ks` must not be empty.
        e["entrou"] = Ms[em.ks.front()].sym;
        exs.push_back(std::move(e));
    }
    x["exemplos_empate"] = std::move(exs);
    x["masters"] = ex.masters;
    x["barreira_zerada"] = ex.barreira_zerada;
    x["desalinhamentos"] = ex.desalinhamentos;
    x["virtuais_descartadas"] = ex.virtuais_descartadas;
    x["aberta_no_fim"] = ex.aberta_no_fim;
    x["parou"] = ex.parou;
    Json pm = Json::object();
    const PorMercado& p = ex.por_mercado;
    // `sym` and `val` are parallel vectors. The order inside the pair matters, since the report
    // prints the first number as entries and the second as wins.
    for (size_t j = 0; j < p.sym.size(); ++j) pm[p.sym[j]] = Json::array({p.val[j].first, p.val[j].second});
    x["por_mercado"] = std::move(pm);
    x["pior_idx"] = ex.pior_idx;
    x["maior_banca"] = escada.banca;
    x["escada"] = std::move(escada.stakes);
    Json pay = Json::object();
    for (size_t j = 0; j < in.regras.size(); ++j) {
        // tx_reg is matched to the rules by position, so both must have the same length and order.
        // The key is the row name, which differs for each row position, so rules with equal
        // contracts keep separate records.
        const Regra& R = in.regras[j];
        Json t = Json::object();
        t["contrato"] = R.contrato;
        t["duracao"] = duracao(R);
        t["taxa"] = in.tx_reg[j].taxa;
        t["real"] = in.tx_reg[j].real;
        pay[R.nome] = std::move(t);
    }
    x["payouts"] = std::move(pay);
    return x;
}

}  // namespace

Json documento(const Json& nome_bot, const Json& nome_caixa, const Insumos& in, const Mercados& mk,
               const Pista& rp, Json entradas, bool limites, double preparo, double t0) {
    // Starts from the opposite extremes so that the first active market replaces both. The period
    // then runs from the earliest start to the latest end among the active markets, which need at
    // least one member.
    int64_t ini_ep = std::numeric_limits<int64_t>::max(), fim_ep = std::numeric_limits<int64_t>::min();
    for (size_t k : mk.ativos) {
        ini_ep = std::min(ini_ep, mk.Ms[k].seg_e0.front());
        fim_ep = std::max(fim_ep, mk.Ms[k].seg_ult.back());
    }
    // Takes the first rate as the starting minimum, so at least one rule line must have been
    // accepted.
    double tx_min = in.tx_reg.front().taxa;
    for (const Taxa& t : in.tx_reg)
        if (t.taxa < tx_min) tx_min = t.taxa;
    Escada escada = escada_de_banca(in.gestao, tx_min, rp.st.maiorMaster);

    Json doc = Json::object();
    doc["bot"] = nome_bot;
    doc["caixa"] = nome_caixa;
    doc["mercados"] = in.mercados_doc;
    // Taken from the lane and not from the inputs, because a replay may use a barrier other than
    // the box's.
    doc["barreira"] = rp.barreira;
    doc["gestao"] = Json{{"modo", in.gestao.modo},
                         {"stake", in.gestao.stake},
                         {"fator", in.gestao.fator},
                         {"lucro", in.gestao.lucro}};
    doc["limites"] = limites ? in.limites.lim : Json(nullptr);
    doc["taxas"] = in.taxas;
    doc["regras"] = doc_regras(in.regras);
    doc["regras_ignoradas"] = Json(in.erros);
    doc["periodo"] = Json::array({ini_ep, fim_ep});
    doc["virtual"] = doc_virtual(rp.sv);
    doc["master"] = doc_master(rp.ms);
    doc["estado"] = doc_estado(rp.st);
    // Last use of the ladder, whose stake list is moved into the document.
    doc["extra"] = doc_extra(rp.ex, mk.Ms, std::move(escada), in);
    doc["entradas"] = std::move(entradas);
    // Set-up time plus the time since `t0`, which must come from the same clock: 1.24 s and 0.33 s
    // give 1.6.
    doc["segundos"] = arredondar(preparo + (agora_segundos() - t0), 1);
    return doc;
}

}  // namespace davu::sim
