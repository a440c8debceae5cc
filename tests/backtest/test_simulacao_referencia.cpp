// simular keeps the markets in a compact form and searches triggers through a
// bitset and cached candidates. Here a plain replay over full Mercado series
// (linear scans, liquidar on the series itself) must choose the same entries on
// random bases with gaps, repeated epochs, odd steps and several markets.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "comum/json.h"
#include "test_simulacao_base.h"
#include "validador/backtest/gatilhos.h"
#include "validador/backtest/liquidacao.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/regra.h"
#include "validador/backtest/simulacao.h"

namespace davu {
namespace {

// One entry as both sides can report it. hunter tells whether the entry itself was made by an
// armed hunter, not whether its line has the hunter flag. sem_res can be true only for a MASTER
// entry, because a virtual entry without its result is dropped before it is recorded.
struct EntradaRef {
    int64_t epoch;
    std::string sym, linha;
    bool virt, win, sem_res, hunter;
    int64_t epoch_res;
};

// What the replay hands to the comparison. aberta stays null unless the walk stops on an entry
// that the series ends too early to settle, and that null is compared as well.
struct Replay {
    std::vector<EntradaRef> entradas;
    int64_t descartadas = 0, empates = 0, desal = 0, zerada = 0;
    Json aberta = nullptr;
};

// The replay loop as written, without money: the same control flow.
Replay replay_simples(const Json& bot, const std::vector<std::string>& syms, int64_t barreira) {
    std::vector<Regra> regras;
    const Json& rows = bot["rows"];
    for (size_t i = 0; i < rows.size(); ++i) regras.emplace_back(static_cast<int64_t>(i), rows[i]);
    std::vector<Mercado> Ms;
    std::vector<std::vector<int64_t>> dono;  // row index per tick, -1 none
    std::vector<int64_t> gep;
    for (const std::string& s : syms) {
        Ms.emplace_back(s, pasta_base_de_teste());
        const Mercado& M = Ms.back();
        std::vector<int64_t> d(static_cast<size_t>(M.T), -1);
        // Rules are painted from last to first, so when several trigger on one tick the lowest row
        // overwrites the others. With rows 0 and 2 both true on tick 5, d[5] is first 2 and ends
        // as 0.
        for (size_t r = regras.size(); r-- > 0;) {
            const MascaraGatilhos ok = gatilhos_regra(M, regras[r]);
            for (size_t t = 0; t < d.size(); ++t)
                if (ok[t]) d[t] = regras[r].i;
        }
        dono.push_back(d);
        // Gap epochs of all markets share one list, sorted after the loop, because a gap in one
        // market also resets the virtual loss count built on another. A market listed twice adds
        // its gaps twice.
        gep.insert(gep.end(), M.buracos.begin(), M.buracos.end());
    }
    std::sort(gep.begin(), gep.end());

    Replay x;
    size_t gp = 0;
    // With barrier 0 the replay starts in MASTER and never leaves it, since a MASTER win assigns
    // this same expression again.
    bool master = !(barreira > 0);
    // slave_loss counts virtual losses since the last virtual win or gap. livre is the earliest
    // epoch a normal entry may use; -1 leaves the first tick open.
    int64_t slave_loss = 0, livre = -1;
    // An armed hunter names its market, its rule and the exact tick of the next entry, so no
    // trigger search happens while it is active.
    struct {
        bool ativo = false;
        size_t k = 0;
        int64_t ri = 0, ix = 0;
    } hunter;
    std::vector<int64_t> ultimo(Ms.size(), -1);
    // Moves through the gaps up to and including ep. gp only goes forward, so each gap counts
    // once: with gaps at 10, 20 and 30, a call with 20 counts two and a later call with 30 counts
    // one.
    auto buracos_ate = [&](int64_t ep) {
        for (; gp < gep.size() && gep[gp] <= ep; ++gp) {
            ++x.desal;
            // Only a running virtual count can be reset. In MASTER the gap is counted as a
            // misalignment and nothing else changes.
            if (!master && slave_loss > 0) {
                slave_loss = 0;
                ++x.zerada;
            }
        }
    };
    for (;;) {
        size_t k = 0;
        int64_t ix = 0;
        const Regra* R = nullptr;
        const bool via_hunter = hunter.ativo;
        if (hunter.ativo) {
            k = hunter.k;
            ix = hunter.ix;
            // The armed tick may lie past the last one, as when the previous result was the final
            // tick and the hunter waits for the one after. The whole replay then ends, even if
            // other markets still have triggers.
            if (ix >= Ms[k].T) break;
            R = &*std::find_if(regras.begin(), regras.end(), [&](const Regra& r) { return r.i == hunter.ri; });
        } else {
            // Each market offers its first triggering tick that is after its last entry and not
            // before livre. Candidates are gathered in market order, which decides ties below.
            std::vector<std::pair<int64_t, size_t>> cands;
            for (size_t a = 0; a < Ms.size(); ++a) {
                for (int64_t t = ultimo[a] + 1; t < Ms[a].T; ++t) {
                    if (dono[a][static_cast<size_t>(t)] >= 0 && Ms[a].e[static_cast<size_t>(t)] >= livre) {
                        cands.emplace_back(t, a);
                        break;
                    }
                }
            }
            if (cands.empty()) break;
            // The lowest epoch wins, and among equal epochs the first market in the list. For
            // candidates at epochs 104, 102 and 102 the second market is taken and one tie is
            // counted, however many markets share the epoch.
            int64_t E = INT64_MAX;
            for (auto [t, a] : cands) E = std::min(E, Ms[a].e[static_cast<size_t>(t)]);
            int n_emp = 0;
            bool primeiro = true;
            for (auto [t, a] : cands) {
                if (Ms[a].e[static_cast<size_t>(t)] != E) continue;
                ++n_emp;
                if (primeiro) {
                    k = a;
                    ix = t;
                    primeiro = false;
                }
            }
            if (Ms.size() > 1 && n_emp >= 2) ++x.empates;
            const int64_t ri = dono[k][static_cast<size_t>(ix)];
            // The search always finds a rule, because dono holds only -1 or the i of a rule in
            // regras, and candidates exclude -1.
            R = &*std::find_if(regras.begin(), regras.end(), [&](const Regra& r) { return r.i == ri; });
        }
        const Mercado& M = Ms[k];
        const int64_t E = M.e[static_cast<size_t>(ix)];
        ultimo[k] = std::max(ultimo[k], ix);
        // Gaps up to the entry are handled before it is settled, so an old virtual count is
        // already zero when this entry's loss is added.
        buracos_ate(E);
        const bool virt = !master;
        const Liquidacao l = liquidar(M, *R, ix);
        // The entry cannot be settled inside the series, so the walk ends here, before l.rix is
        // used as an index. Gaps after the entry epoch stay uncounted.
        if (l.estado == EstadoLiq::fim) {
            x.aberta = Json{{"epoch", E}, {"mercado", M.sym}, {"fase", virt ? "loss virtual" : "MASTER"}};
            break;
        }
        const int64_t e_rix = M.e[static_cast<size_t>(l.rix)];
        buracos_ate(e_rix);
        bool win = l.win.value_or(false), sem_res = false;
        // A gap took the result tick. A dropped virtual entry changes no loss count by itself,
        // disarms the hunter and frees the walk from e_rix on, so that very tick may trigger
        // again. A MASTER entry goes on to the loss path.
        if (l.estado == EstadoLiq::buraco) {
            if (virt) {
                ++x.descartadas;
                livre = e_rix;
                hunter.ativo = false;
                continue;
            }
            sem_res = true;
        }
        bool armou = false;
        // A win clears the loss count and the hunter. A virtual win stays virtual, while a MASTER
        // win falls back to virtual unless the barrier is 0.
        if (win) {
            hunter.ativo = false;
            slave_loss = 0;
            if (!virt) master = !(barreira > 0);
        } else {
            // The increment runs only for virtual losses. With barrier 2 the second loss without a
            // win or gap between them turns MASTER on, and the next entry is the first real one; a
            // MASTER loss keeps MASTER on.
            if (virt && ++slave_loss >= barreira) master = true;
            if (R->hunter) {
                hunter = {true, k, R->i, 0};
                armou = true;
            }
        }
        x.entradas.push_back({E, M.sym, R->nome, virt, win, sem_res, via_hunter, e_rix});
        // A settled loss lets the hunter enter on the result tick itself, while a lost result
        // makes it wait for the following tick. livre follows the same idea in epochs, so after a
        // lost result every tick repeating e_rix is barred to normal entries.
        if (armou) hunter.ix = sem_res ? l.rix + 1 : l.rix;
        livre = sem_res ? e_rix + 1 : e_rix;
    }
    return x;
}

// Mostly the nominal step, with repeated epochs, short and long gaps.
SerieTeste serie_aleatoria(const std::string& sym, std::mt19937& rng, int64_t n, int64_t e0) {
    SerieTeste s{sym, {}, {}};
    const int64_t passo_ = passo(sym);
    int64_t ep = e0, preco = 500000;
    for (int64_t t = 0; t < n; ++t) {
        if (t > 0) {
            const unsigned r = rng() % 100;
            // Out of 100 draws, 2 repeat the epoch, 2 advance by 1, 2 jump by 7 to 96 and 94 take
            // the nominal step. For a market of step 2, the advance by 1 also changes the parity
            // of later epochs, which lets two markets meet or miss each other.
            ep += r < 2 ? 0 : r < 4 ? 1 : r < 6 ? 7 + static_cast<int64_t>(rng() % 90) : passo_;
        }
        preco += static_cast<int64_t>(rng() % 7) - 3;
        s.epochs.push_back(ep);
        s.precos.push_back(preco);
    }
    return s;
}

// A null padrao makes a UNIVERSAL condition in place of a pattern. The digit is 3 on every line,
// including contracts that do not use one.
Json linha_padrao(const char* label, Json dur, const char* un, const char* padrao, bool hunter) {
    Json c = padrao ? Json{{"kind", "PADRÃO"}, {"pattern", padrao}} : Json{{"kind", "UNIVERSAL"}};
    return Json{{"contract_label", label}, {"duration", dur}, {"duration_unit", un}, {"digit", "3"},
                {"hunter", hunter}, {"conditions", Json::array({c})}};
}

class SimulacaoReferencia : public BaseDeTeste {};

// Bots that trigger often, with and without hunter lines, seconds and minutes.
std::vector<std::vector<Json>> bots_de_referencia() {
    return {
        {linha_padrao("EVEN", 1, "t", "77", false), linha_padrao("CALL", 3, "t", "E5", true)},
        {linha_padrao("ODD", 2, "t", "O0;(D1>8)", true), linha_padrao("CALL", 15, "s", "UU", false)},
        {linha_padrao("DIFERE", 1, "t", "1", true), linha_padrao("ONLY UP", 2, "t", nullptr, false)},
        {linha_padrao("PUT", 1, "m", "DD", true), linha_padrao("MATCH", 1, "t", "(D2=4)", true)},
        {linha_padrao("ONLY DOWN", 2, "t", "U", true), linha_padrao("ONLY UP", 3, "t", "D", true)},
        // More distinct hunter contracts than the replay keeps a bit per tick for.
        {linha_padrao("CALL", 1, "t", "UD", true), linha_padrao("CALL", 2, "t", "DU", true),
         linha_padrao("PUT", 3, "t", "UU", true), linha_padrao("PUT", 30, "s", "DD", true),
         linha_padrao("EVEN", 1, "t", "E5", true), linha_padrao("ODD", 2, "t", "O1", true),
         linha_padrao("UNDER", 1, "t", "7", true), linha_padrao("OVER", 3, "t", "9", true),
         linha_padrao("MATCH", 1, "t", "0", true)},
        // One code: half the ticks trigger, the first of a reading included,
        // also where its epoch repeats the last one of the reading before.
        {linha_padrao("ODD", 1, "t", "E", false), linha_padrao("CALL", 2, "t", "O", true)},
    };
}

// The last box names one market twice, so both copies offer the same candidates and ties are
// frequent.
const std::vector<std::vector<std::string>> CAIXAS = {
    {"R_100"}, {"R_50", "1HZ10V"}, {"1HZ25V", "R_10", "R_75"}, {"R_25", "R_25"}};

// The markets of a box as random series (a market given twice written once).
std::vector<SerieTeste> series_de(const std::vector<std::string>& syms, std::mt19937& rng) {
    std::vector<SerieTeste> series;
    for (const std::string& s : syms) {
        // Both copies of a repeated market read the same file, so a second random series would
        // only replace the first.
        if (std::any_of(series.begin(), series.end(), [&](const SerieTeste& x) { return x.sym == s; })) continue;
        // Start epochs differ by at most 4, so the markets of a box overlap from their first
        // ticks.
        series.push_back(serie_aleatoria(s, rng, 300 + static_cast<int64_t>(rng() % 1500),
                                         100000 + static_cast<int64_t>(rng() % 5)));
    }
    return series;
}

TEST_F(SimulacaoReferencia, MesmasEntradasQueUmReplaySimples) {
    const std::vector<std::vector<Json>> bots = bots_de_referencia();
    const std::vector<std::vector<std::string>>& caixas = CAIXAS;
    std::mt19937 rng(20261221);
    int casos_com_entradas = 0;
    // 28 cases are the 7 bots on each of the 4 boxes. The barrier follows the same remainder as
    // the box, so R_100 always runs with barrier 0 and the repeated R_25 with barrier 3.
    for (int caso = 0; caso < 28; ++caso) {
        const std::vector<std::string>& syms = caixas[static_cast<size_t>(caso) % caixas.size()];
        escrever(series_de(syms, rng));
        const Json bot = Json{{"name", "ref"}, {"rows", bots[static_cast<size_t>(caso / 4) % bots.size()]}};
        const int64_t barreira = caso % 4;
        const Json cfg = Json{{"mercados", syms}, {"barreira", barreira}, {"gestao", {{"modo", "MARTINGALE"}, {"fator", 2}}}};
        SCOPED_TRACE("caso " + std::to_string(caso));

        const Replay ref = replay_simples(bot, syms, barreira);
        const Json doc = simular(pasta_base_de_teste(), bot, cfg, std::nullopt, std::nullopt, nullptr,
                                 {.limites = false, .registrar = true, .log = [](const std::string&) {}});
        const Json& ent = doc["entradas"];
        // Sizes must match before the loop indexes both lists, and a fatal check inside it stops
        // at the first entry that differs instead of reporting all that follow.
        ASSERT_EQ(ent.size(), ref.entradas.size());
        for (size_t j = 0; j < ent.size(); ++j) {
            const EntradaRef& r = ref.entradas[j];
            const std::string fase = ent[j][4].get<std::string>();
            const std::string res = ent[j][6].get<std::string>();
            ASSERT_EQ(ent[j][0], r.epoch) << j;
            ASSERT_EQ(ent[j][1], r.sym) << j;
            ASSERT_EQ(ent[j][2], r.linha) << j;
            ASSERT_EQ(fase.find("virtual") != std::string::npos, r.virt) << j;
            ASSERT_EQ(fase.find("· HUNTER") != std::string::npos, r.hunter) << j;
            ASSERT_EQ(res, r.win ? "WIN" : (r.sem_res ? "LOSS (sem tick na base)" : "LOSS")) << j;
            ASSERT_EQ(ent[j][9], r.epoch_res) << j;
        }
        const Json& ex = doc["extra"];
        EXPECT_EQ(ex["virtuais_descartadas"], ref.descartadas);
        EXPECT_EQ(ex["empates"], ref.empates);
        EXPECT_EQ(ex["desalinhamentos"], ref.desal);
        EXPECT_EQ(ex["barreira_zerada"], ref.zerada);
        EXPECT_EQ(ex["aberta_no_fim"], ref.aberta);
        // Two empty lists would also compare equal, so at least 20 of the 28 cases must have more
        // than 20 entries.
        if (ent.size() > 20) ++casos_com_entradas;
    }
    EXPECT_GE(casos_com_entradas, 20);
}

// Takes a copy, so the caller's document keeps the field that must not take part in the
// comparison.
Json sem_segundos(Json d) {
    d.erase("segundos");
    return d;
}

// The runs of several barriers made in one walk: each is the document of its
// barrier run alone, or its failure. The gaps send virtual and MASTER runs
// apart (a virtual entry without its result tick is dropped, a MASTER one
// counts as lost); some money overflows only in the runs that reach MASTER
// often, a zero payout fails an AJUSTÁVEL run when a line of it goes MASTER or
// when the bank ladder is made, and limits stop runs at different entries.
TEST_F(SimulacaoReferencia, VariasBarreirasNumaCaminhadaComoCadaUmaSozinha) {
    const std::vector<std::vector<Json>> bots = bots_de_referencia();
    // The factor 1e120 passes the largest double, about 1.8e308, at its third power (1e360). The
    // index of a plan follows the same remainder as the box, so each plan always meets the same
    // markets.
    const std::vector<Json> gestoes = {
        {{"modo", "MARTINGALE"}, {"fator", 2}},
        {{"modo", "MARTINGALE"}, {"fator", 1e120}},
        {{"modo", "AJUSTÁVEL AO LUCRO"}, {"stake", 0.35}, {"lucro", 0.5}},
        {{"modo", "FIXO"}, {"stake", 1.5}},
    };
    const std::vector<int64_t> barreiras = {0, 1, 2, 3, 5, 8};
    std::mt19937 rng(20270104);
    int falhas = 0, separadas = 0, iguais_a_outra = 0;
    for (int caso = 0; caso < 32; ++caso) {
        const std::vector<std::string>& syms = CAIXAS[static_cast<size_t>(caso) % CAIXAS.size()];
        escrever(series_de(syms, rng));
        const Json bot = Json{{"name", "ref"}, {"rows", bots[static_cast<size_t>(caso / 4) % bots.size()]}};
        const size_t g = static_cast<size_t>(caso) % gestoes.size();
        const Json cfg = Json{{"mercados", syms},
                              {"barreira", 1},
                              {"gestao", gestoes[g]},
                              {"limites", {{"tp", 6}, {"sl", 9}, {"stakeMax", 40}}}};
        const Json taxas = g == 2 ? Json{{"CALL", "0"}, {"MATCH", "0"}} : Json(nullptr);
        SCOPED_TRACE("caso " + std::to_string(caso));
        // Prepared once per case: the joint walk and the single runs below start from the same
        // object, so a difference can come only from how they were run.
        const SimulacaoPreparada p(pasta_base_de_teste(), bot, cfg, std::nullopt, std::nullopt, taxas,
                                   [](const std::string&) {});
        for (const bool limites : {false, true}) {
            const std::vector<RodadaBarreira> rs = p.rodar(barreiras, {.limites = limites});
            ASSERT_EQ(rs.size(), barreiras.size());
            bool descartou = false, sem_tick = false;
            for (size_t i = 0; i < barreiras.size(); ++i) {
                SCOPED_TRACE("barreira " + std::to_string(barreiras[i]) + (limites ? " com limites" : ""));
                std::string erro;
                Json so;
                try {
                    so = p.rodar(barreiras[i], {.limites = limites});
                } catch (const std::exception& e) {
                    erro = e.what();
                }
                if (!erro.empty()) {
                    ++falhas;
                    // The joint call must not throw for one failed barrier. It keeps the exception
                    // in that barrier's slot, with the same message, while the other slots still
                    // hold their documents.
                    ASSERT_TRUE(rs[i].erro) << erro;
                    try {
                        std::rethrow_exception(rs[i].erro);
                    } catch (const std::exception& e) {
                        EXPECT_EQ(e.what(), erro);
                    }
                    continue;
                }
                ASSERT_FALSE(rs[i].erro);
                EXPECT_EQ(sem_segundos(rs[i].doc), sem_segundos(so));
                descartou = descartou || so["extra"]["virtuais_descartadas"].get<int64_t>() > 0;
                sem_tick = sem_tick || so["master"]["sem_resultado"].get<int64_t>() > 0;
                if (i > 0 && !rs[i - 1].erro && rs[i - 1].doc["virtual"] == so["virtual"]) ++iguais_a_outra;
            }
            // Counts walks in which some barrier dropped a virtual entry and some barrier lost a
            // MASTER result, so the gaps did treat the runs differently.
            if (descartou && sem_tick) ++separadas;
        }
    }
    // The cases reach what they are for.
    EXPECT_GE(falhas, 8);
    EXPECT_GE(separadas, 8);
    // Up to 320 neighbouring pairs are compared (32 cases, 2 limit settings, 5 pairs). If most had
    // equal virtual parts, results placed in the wrong slot could go unnoticed.
    EXPECT_LT(iguais_a_outra, 40);
}

}  // namespace
}  // namespace davu
