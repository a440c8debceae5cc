// simular's third step: the replay. The triggers of all the box's markets are
// walked in time order, one open entry at a time, and each entry is settled
// and counted into the state records of the document (money management, loss
// runs, virtual and real entries), for one barrier or several at once.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "comum/erros.h"
#include "comum/json.h"
#include "comum/numeros.h"
#include "comum/texto.h"
#include "validador/backtest/entradas.h"
#include "validador/backtest/liquidacao.h"
#include "validador/backtest/regra.h"
#include "validador/backtest/simulacao_interna.h"
#include "validador/backtest/tabelas.h"

namespace davu::sim {

namespace {

constexpr size_t EXEMPLOS_EMPATE_MAX = 20;

// Settlement's view in the replay: the replay form, looked up from the
// reading of the market's last lookup.
struct VistaReplay {
    const MercadoSim& m;
    size_t& s;
    int64_t total() const { return m.T; }
    int64_t epoch(int64_t t) const {
        const size_t r = m.leitura_perto(t, s);
        return m.seg_e0[r] + (t - m.seg_ini[r]) * m.passo;
    }
    int64_t fim_leitura(int64_t t) const {
        const size_t r = m.leitura_perto(t, s);
        return r + 1 < m.seg_ini.size() ? m.seg_ini[r + 1] - 1 : m.T - 1;
    }
    int64_t contar_ate(int64_t ep) const {
        return ep == std::numeric_limits<int64_t>::max() ? m.T : m.primeiro_em_perto(ep + 1, s);
    }
    int digito(int64_t t) const { return m.digito(t); }
    int64_t preco(int64_t t) const { return m.preco(t); }
};

// The phase of a settled entry, with the number its text shows.
struct FaseComNumero {
    FaseEntrada fase;
    int64_t n;
};

// The pending re-entry of a hunter line after a loss.
struct Hunter {
    bool ativo = false;
    size_t k = 0;
    const Regra* regra = nullptr;
    size_t rp = 0;  // its position
    int64_t ix = 0;
};

// The entry the next step opens.
struct Escolha {
    size_t k;
    int64_t ix, E;
    size_t rp;  // the rule line's position
    const Regra* R;
    bool via_hunter;
    int8_t vence = -1;        // whether the line's contract wins there, when known (1 / 0)
    bool na_leitura = false;  // ix lies in the reading of the market's last lookup
};

// What the settlement of one entry left.
struct Resultado {
    int64_t rix, e_rix;
    bool win, sem_res;
};

// Where one walk of the triggers stands, with the counts only the entries
// decide and the lanes that follow it. Two walks that stand at the same point
// go on alike, and are joined.
struct Caminho {
    Caminho(size_t n_mercados, size_t n_slots, int64_t primeiro)
        : ultimo(n_mercados, -1), cand(n_mercados, -1), cand_ep(n_mercados, 0), cand_livre(n_mercados, 0),
          cand_ok(n_mercados, false), leit(n_mercados), ep_q(primeiro), por_mercado(n_slots, {0, 0}) {}

    size_t gp = 0;  // gap epochs consumed
    int64_t prox_buraco = std::numeric_limits<int64_t>::max();  // the next one's epoch
    Hunter hunter;
    int64_t livre = -1;  // earliest epoch of the next entry
    std::vector<int64_t> ultimo, cand, cand_ep, cand_livre;
    std::vector<bool> cand_ok;
    std::vector<LeituraVista> leit;  // by market: the reading of its last lookup
    // The timeline's position and epoch, and the latest epoch of a market's last entered tick.
    size_t q = 0, pq = 1;
    int64_t ep_q = 0;
    int64_t bloqueio = std::numeric_limits<int64_t>::min();
    int64_t empates = 0, desalinhamentos = 0;
    std::vector<Empate> exemplos;
    std::vector<std::pair<int64_t, int64_t>> por_mercado;
    std::vector<size_t> pistas;  // positions in the run's lanes

    // The same point: what the next entries depend on is equal (the cached
    // lookups give the same answers either way).
    bool mesmo_ponto(const Caminho& o) const {
        return livre == o.livre && bloqueio == o.bloqueio && gp == o.gp && q == o.q && pq == o.pq &&
               ep_q == o.ep_q && hunter.ativo == o.hunter.ativo &&
               (!hunter.ativo || (hunter.k == o.hunter.k && hunter.rp == o.hunter.rp && hunter.ix == o.hunter.ix)) &&
               ultimo == o.ultimo && exemplos == o.exemplos;
    }
};

// Walks the triggers of all markets in time order, one open entry at a time,
// for one barrier or several at once: every lane (a barrier) follows a walk,
// and the lanes of a walk open the same entries. Only an entry without its
// result tick can send lanes apart (a virtual one is dropped, a MASTER one
// counts as lost a second later), and then the lanes in each phase walk on
// alone until they stand where another walk stands.
class Reproducao {
    const Insumos& in_;
    const Gestao& g_;
    const Limites& l_;
    const Mercados& mk_;
    const OpcoesSimulacao& op_;
    const bool capturar_;  // a lane's failure ends that lane only, and is kept in it

public:
    // With `capturar`, a failure ends its lane and is kept there; else it ends the run.
    Reproducao(const Insumos& in, const Mercados& mk, const std::vector<int64_t>& barreiras,
               const OpcoesSimulacao& op, bool capturar)
        : in_(in), g_(in.gestao), l_(in.limites), mk_(mk), op_(op), capturar_(capturar) {
        const PorMercado pm(mk.Ms);
        slot_ = pm.de;
        pistas_.reserve(barreiras.size());  // the lanes never move: a destination may point into one
        caminhos_.emplace_back(mk.Ms.size(), pm.val.size(), mk.linha.primeiro);
        if (!mk.gep.empty()) caminhos_.front().prox_buraco = mk.gep.front();
        for (const int64_t b : barreiras) {
            Pista& f = pistas_.emplace_back(mk.Ms, b, g_.stake);
            caminhos_.front().pistas.push_back(pistas_.size() - 1);
            if (op.registrar) {
                f.destino = op.destino ? op.destino : &f.proprias;
                std::vector<std::pair<std::string, std::string>> regras;
                for (const Regra& R : in.regras) regras.emplace_back(R.nome, R.contrato);
                f.destino->iniciar(TextosEntradas(pm.sym, std::move(regras), b));
            }
        }
        empatados_.reserve(mk.Ms.size());
    }

    // Out of line, as before the replay had a file of its own: inlined into
    // reproduzir, it leaves GCC too little room to inline the settlement's
    // lookups (VistaReplay::contar_ate) into the loop.
    [[gnu::noinline]] void rodar() {
        Escolha c{};  // the entry of the current step
        while (!caminhos_.empty()) {
            // The walk furthest behind goes first, so that walks that meet are joined.
            size_t wi = 0;
            if (caminhos_.size() > 1)
                for (size_t i = 1; i < caminhos_.size(); ++i)
                    if (caminhos_[i].livre < caminhos_[wi].livre) wi = i;
            if (!proxima(caminhos_[wi], c) || !passo(wi, c)) {
                encerrar(wi);
                continue;
            }
            if (caminhos_.size() > 1) juntar(wi);
        }
    }

    // The lanes, in the order of the barriers, once the run is over.
    std::vector<Pista> pistas() && { return std::move(pistas_); }

private:
    // A lane leaves its walk: the walk's counts become its own.
    void fechar_contas(Pista& f, const Caminho& w) const {
        f.ex.empates = w.empates + f.d_empates;
        f.ex.desalinhamentos = w.desalinhamentos + f.d_desalinhamentos;
        f.ex.exemplos_empate = w.exemplos;
        for (size_t j = 0; j < w.por_mercado.size(); ++j)
            f.ex.por_mercado.val[j] = {w.por_mercado[j].first + f.d_por_mercado[j].first,
                                       w.por_mercado[j].second + f.d_por_mercado[j].second};
    }
    [[gnu::noinline]] void sair(Caminho& w, size_t i) {
        fechar_contas(pistas_[w.pistas[i]], w);
        w.pistas.erase(w.pistas.begin() + static_cast<std::ptrdiff_t>(i));
    }
    void encerrar(size_t wi) {
        for (size_t j : caminhos_[wi].pistas) fechar_contas(pistas_[j], caminhos_[wi]);
        caminhos_.erase(caminhos_.begin() + static_cast<std::ptrdiff_t>(wi));
    }

    // Walk wi joins the walks that stand at its point; their lanes keep the
    // counts that their walks made beyond it.
    void juntar(size_t wi) {
        for (size_t h = 0; h < caminhos_.size(); ++h) {
            if (h == wi || !caminhos_[wi].mesmo_ponto(caminhos_[h])) continue;
            Caminho& a = caminhos_[wi];
            const Caminho& b = caminhos_[h];
            for (size_t j : b.pistas) {
                Pista& f = pistas_[j];
                f.d_empates += b.empates - a.empates;
                f.d_desalinhamentos += b.desalinhamentos - a.desalinhamentos;
                for (size_t s = 0; s < a.por_mercado.size(); ++s) {
                    f.d_por_mercado[s].first += b.por_mercado[s].first - a.por_mercado[s].first;
                    f.d_por_mercado[s].second += b.por_mercado[s].second - a.por_mercado[s].second;
                }
            }
            a.pistas.insert(a.pistas.end(), b.pistas.begin(), b.pistas.end());
            std::sort(a.pistas.begin(), a.pistas.end());
            caminhos_.erase(caminhos_.begin() + static_cast<std::ptrdiff_t>(h));
            if (h < wi) --wi;
            h = static_cast<size_t>(-1);  // from the start again
        }
    }

    // Consumes the gap epochs up to and including ep.
    void buracos_ate(Caminho& w, int64_t ep) {
        if (ep < w.prox_buraco) return;
        size_t n = 0;
        while (w.gp < mk_.gep.size() && mk_.gep[w.gp] <= ep) {
            ++w.gp;
            ++n;
        }
        w.prox_buraco = w.gp < mk_.gep.size() ? mk_.gep[w.gp] : std::numeric_limits<int64_t>::max();
        w.desalinhamentos += static_cast<int64_t>(n);
        for (size_t j : w.pistas) {
            Estado& st = pistas_[j].st;
            if (!st.master && st.slaveLoss > 0) {
                st.slaveLoss = 0;
                ++pistas_[j].ex.barreira_zerada;
            }
        }
    }

    // The run of losses over all entries.
    // Without a branch on the result, which the replay cannot foresee.
    static void conta_total(Estado& st, bool win) {
        st.seqTotal = win ? 0 : st.seqTotal + 1;
        st.maiorTotal = std::max(st.maiorTotal, st.seqTotal);
    }

    // A market's first eligible trigger: at or after `livre`, after its last
    // entered tick (a trigger is never taken twice), cached for (livre, ultimo).
    int64_t candidato(Caminho& w, size_t k) const {
        const MercadoSim& m = mk_.Ms[k];
        if (w.cand_ok[k] && w.livre >= w.cand_livre[k]) {
            if (w.cand[k] >= m.T) return m.T;
            if (w.cand_ep[k] >= w.livre && w.cand[k] > w.ultimo[k]) return w.cand[k];
        }
        int64_t desde = std::max(m.primeiro_em(w.livre), w.ultimo[k] + 1);
        if (w.cand_ok[k] && w.livre >= w.cand_livre[k]) desde = std::max(desde, w.cand[k] + 1);
        const int64_t t = m.proximo_gatilho(desde);
        // A trigger before livre cannot follow one at or after it: epochs ascend.
        w.cand[k] = t;
        w.cand_ep[k] = t < m.T ? m.epoch(t) : 0;
        w.cand_livre[k] = w.livre;
        w.cand_ok[k] = true;
        return t;
    }

    // The timeline at its first epoch at or after livre; false when it is over.
    bool linha_ate_livre(Caminho& w) const {
        const LinhaDoTempo& L = mk_.linha;
        const size_t n = L.n;
        if (w.ep_q >= w.livre) return w.q < n;
        const uint8_t* passos = L.passos.data();
        const int64_t livre = w.livre;
        size_t q = w.q, pq = w.pq;
        uint64_t ep = static_cast<uint64_t>(w.ep_q);
        while (q < n && static_cast<int64_t>(ep) < livre) {
            if (++q == n) break;
            uint64_t d = passos[pq++];
            if (d & 0x80) {
                d &= 0x7F;
                for (int sh = 7;; sh += 7) {
                    const uint8_t b = passos[pq++];
                    d |= static_cast<uint64_t>(b & 0x7F) << sh;
                    if (!(b & 0x80)) break;
                }
            }
            ep += d;
        }
        w.q = q;
        w.pq = pq;
        w.ep_q = static_cast<int64_t>(ep);
        return q < n;
    }

    // A tie at E between the markets of msk when `empate` (about every other
    // entry, so without a branch on it once the examples are kept).
    static void contar_empate(Caminho& w, int64_t E, uint32_t msk, bool empate) {
        w.empates += empate;
        if (w.exemplos.size() < EXEMPLOS_EMPATE_MAX && empate) {
            std::vector<size_t> ks;
            for (uint32_t x = msk; x; x &= x - 1) ks.push_back(static_cast<size_t>(std::countr_zero(x)));
            w.exemplos.push_back({E, std::move(ks)});
        }
    }

    // The earliest trigger from the merged timeline. It is every market's
    // first trigger at or after livre unless a market's last entered tick has
    // an epoch of livre itself (a trigger there may not be taken twice).
    bool proxima_na_linha(Caminho& w, Escolha& c) const {
        if (!linha_ate_livre(w)) return false;
        const auto& Ms = mk_.Ms;
        const uint32_t x = mk_.linha.epocas[w.q];
        const uint32_t msk = x & 0xFFFF;
        const int64_t E = w.ep_q;
        const size_t k = static_cast<size_t>(std::countr_zero(msk));
        contar_empate(w, E, msk, Ms.size() > 1 && (msk & (msk - 1)));
        const MercadoSim& m = Ms[k];
        const uint32_t g = x >> 16;
        const int64_t t0 = m.primeiro_na_vista(E, w.leit[k]);
        const int64_t ix = (g & LinhaDoTempo::PRIMEIRO) ? t0 : m.proximo_gatilho(t0);
        const size_t rp = static_cast<size_t>((g & LinhaDoTempo::LINHA) - 1);
        c.k = k;
        c.ix = ix;
        c.E = E;
        c.rp = rp;
        c.R = &in_.regras[rp];
        c.via_hunter = false;
        c.vence = static_cast<int8_t>((g & LinhaDoTempo::VENCE) ? 1 : 0);
        c.na_leitura = (g & LinhaDoTempo::PRIMEIRO) != 0;
        return true;
    }

    // The pending hunter re-entry, else the earliest trigger (the first market
    // of the box on a tie); nothing when the walk is over.
    bool proxima(Caminho& w, Escolha& c) {
        const auto& Ms = mk_.Ms;
        if (w.hunter.ativo) {
            const size_t k = w.hunter.k;
            const int64_t ix = w.hunter.ix;
            if (ix >= Ms[k].T) return false;
            c = Escolha{k, ix, VistaReplay{Ms[k], w.leit[k].s}.epoch(ix), w.hunter.rp, w.hunter.regra, true};
            return true;
        }
        if (mk_.linha.feita && w.bloqueio < w.livre) return proxima_na_linha(w, c);
        int64_t E = std::numeric_limits<int64_t>::max();
        empatados_.clear();
        for (size_t a : mk_.ativos) {
            const int64_t t = candidato(w, a);
            if (t >= Ms[a].T) continue;
            const int64_t ep = w.cand_ep[a];
            if (ep < E) {
                E = ep;
                empatados_.clear();
                empatados_.push_back(a);
            } else if (ep == E) {
                empatados_.push_back(a);
            }
        }
        if (empatados_.empty()) return false;
        if (Ms.size() > 1 && empatados_.size() >= 2) {
            ++w.empates;
            if (w.exemplos.size() < EXEMPLOS_EMPATE_MAX) w.exemplos.push_back({E, empatados_});
        }
        const size_t k = empatados_.front();
        const int64_t ix = w.cand[k];
        const size_t rp = static_cast<size_t>(Ms[k].codigo(static_cast<size_t>(ix)) - 1);
        c = Escolha{k, ix, E, rp, &in_.regras[rp], false};
        return true;
    }

    // The stake of a lane's real entry into f.stake; false stops the lane
    // (above the ceiling).
    bool abrir_real(Pista& f, const Regra& R, double taxa, int64_t E) const {
        auto sem_payout = [&] { return "divisão por zero: payout 0 de " + R.nome + " no modo AJUSTÁVEL AO LUCRO"; };
        f.stake = g_.ajustavel ? stake_ajustavel(f.st.divida, g_.lucro, taxa, sem_payout) : f.st.stake;
        if (op_.limites && l_.teto > 0 && f.stake > l_.teto) {
            parar_no_teto(f, E);
            return false;
        }
        return true;
    }
    [[gnu::noinline]] void parar_no_teto(Pista& f, int64_t E) const {
        f.ex.parou = Json::object();
        f.ex.parou["epoch"] = E;
        f.ex.parou["motivo"] = "stake " + texto_fixo(f.stake, 2) + " acima do teto de segurança " + texto_float(l_.teto);
    }

    // A virtual entry settled: the barrier's count. Returns its phase.
    // Without a branch on the result: a virtual run only has the barrier
    // (at least 1) to reach, and a win starts it again.
    static FaseComNumero contar_virtual(Pista& f, bool win) {
        Estado& st = f.st;
        ++f.sv.total;
        f.sv.w += win;
        f.sv.l += !win;
        st.slaveLoss = win ? 0 : st.slaveLoss + 1;
        f.sv.maiorSeq = std::max(f.sv.maiorSeq, st.slaveLoss);
        if (st.slaveLoss >= f.barreira) {
            st.master = true;
            ++f.ex.masters;
        }
        return {win ? FaseEntrada::win_virtual : FaseEntrada::loss_virtual, st.slaveLoss};
    }

    // A real entry settled: profit, money management and the MASTER runs.
    FaseComNumero contar_real(Pista& f, bool win, double stake, double taxa, double& lucro_op) const {
        Estado& st = f.st;
        Master& ms = f.ms;
        ++ms.total;
        ms.maior_stake = std::max(ms.maior_stake, stake);
        lucro_op = win ? up2(stake * taxa) : -stake;
        st.lucro += lucro_op;
        ms.pior_saldo = std::min(ms.pior_saldo, st.lucro);
        if (win) {
            const int64_t n = st.seqLoss + 1;
            ++ms.w;
            st.seqLoss = 0;
            st.stake = g_.stake;
            st.divida = 0.0;
            st.slaveLoss = 0;
            st.master = !(f.barreira > 0);
            ++st.ciclos;
            return {FaseEntrada::win_master, n};
        }
        ++ms.l;
        ++st.seqLoss;
        const int64_t n = f.registradas;
        if (st.seqLoss == 1) f.pior_cur = n;
        if (st.seqLoss > st.maiorMaster) f.ex.pior_idx = Json::array({f.pior_cur, n});
        st.maiorMaster = std::max(st.maiorMaster, st.seqLoss);
        if (g_.martingale) st.stake = up2(st.stake * g_.fator);
        if (g_.ajustavel) st.divida = up2(st.divida + stake);
        return {FaseEntrada::loss_master, st.seqLoss};
    }

    void registrar(Pista& f, const Escolha& c, FaseComNumero fase, const Resultado& r, double lucro_op) const {
        Entrada e;
        e.epoch = c.E;
        e.epoch_resultado = r.e_rix;
        e.stake = f.stake;
        e.lucro_op = lucro_op;
        e.lucro = f.st.lucro;
        e.n = fase.n;
        e.regra = static_cast<uint32_t>(c.rp);
        e.mercado = static_cast<uint32_t>(slot_[c.k]);
        e.fase = fase.fase;
        e.sem_tick = r.sem_res;
        e.hunter = c.via_hunter;
        f.destino->receber(e);
        ++f.registradas;
    }

    // After a real entry: the first limit that holds stops the lane.
    bool parar_por_limite(Pista& f, int64_t livre) const {
        const Estado& st = f.st;
        const bool tp = l_.tp > 0 && st.lucro >= l_.tp;
        if (tp || (!l_.stop_seq && l_.sl > 0 && st.lucro <= -l_.sl) ||
            (l_.stop_seq && l_.seq_max > 0 && static_cast<double>(st.seqLoss) >= l_.seq_max)) {
            parar(f, livre, tp);
            return true;
        }
        return false;
    }
    [[gnu::noinline]] void parar(Pista& f, int64_t livre, bool tp) const {
        const Estado& st = f.st;
        std::string motivo;
        if (tp) motivo = "TAKE PROFIT (" + texto_fixo(st.lucro, 2) + ")";
        else if (!l_.stop_seq) motivo = "STOP LOSS por valor (" + texto_fixo(st.lucro, 2) + ")";
        else motivo = "STOP: " + num(st.seqLoss) + " LOSS seguidos na MASTER";
        f.ex.parou = Json::object();
        f.ex.parou["epoch"] = livre;
        f.ex.parou["motivo"] = motivo;
    }

    // The settlement of an entry into r: its ticks from the readings, its
    // result from the bits worked out while the market was built. A trigger
    // of the timeline with a contract of ticks settles in its own reading.
    EstadoLiq liquidar(const VistaReplay& M, const LeituraVista& lv, size_t rp, const Escolha& c, Resultado& r) const {
        const Liquidacoes& lq = mk_.liq;
        const ContratoLiq& cl = lq.contratos[rp];
        r.win = false;
        r.sem_res = false;
        if (c.na_leitura && cl.seg == 0) {
            // The lookup of the entry's tick left its reading's numbers.
            const MercadoSim& m = M.m;
            const size_t s = M.s;
            const int64_t f = lv.fim;
            const int64_t sai = c.ix + (cl.de_digito ? cl.N : cl.N + 1);
            if (sai > f || sai <= c.ix) {
                if (f == m.T - 1) return EstadoLiq::fim;
                r.rix = f + 1;
                r.e_rix = m.seg_e0[s + 1];
                return EstadoLiq::buraco;
            }
            r.rix = sai;
            r.e_rix = c.E + (sai - c.ix) * m.passo;
            r.win = c.vence == 1;
            return EstadoLiq::ok;
        }
        const Liquidacao l = posicoes_em(M, cl, c.ix);
        if (l.estado == EstadoLiq::fim) return EstadoLiq::fim;
        r.rix = l.rix;
        r.e_rix = M.epoch(l.rix);
        if (l.estado != EstadoLiq::ok) return l.estado;
        const size_t t = static_cast<size_t>(c.ix);
        if (!c.via_hunter) r.win = c.vence >= 0 ? c.vence == 1 : bit(M.m.vence_gat, M.m.ordem(t));
        else if (lq.valores) r.win = vence_em(M, cl, *l.ent, *l.sai);
        else r.win = bit(M.m.vence_todos[static_cast<size_t>(lq.fatia_hunter[static_cast<size_t>(lq.fatia[rp])])], t);
        return EstadoLiq::ok;
    }

    // parte(f) for each lane f of walk w, in order; a lane for which it gives
    // false leaves the walk. Under `capturar`, a lane whose part fails leaves
    // with its failure kept; else the failure ends the run.
    template <class F>
    void em_cada_pista(Caminho& w, F&& parte) {
        size_t i = 0;
        for (;;) {
            try {
                while (i < w.pistas.size()) {
                    if (parte(pistas_[w.pistas[i]])) ++i;
                    else sair(w, i);
                }
                return;
            } catch (...) {
                if (!capturar_) throw;
                pistas_[w.pistas[i]].erro = std::current_exception();
                sair(w, i);
            }
        }
    }

    [[gnu::noinline]] void aberta_no_fim(const Caminho& w, int64_t E, size_t k) {
        for (size_t j : w.pistas) {
            Pista& f = pistas_[j];
            f.ex.aberta_no_fim = Json::object();
            f.ex.aberta_no_fim["epoch"] = E;
            f.ex.aberta_no_fim["mercado"] = mk_.Ms[k].sym;
            f.ex.aberta_no_fim["fase"] = f.virt ? "loss virtual" : "MASTER";
        }
    }

    // An entry without its result tick: the virtual lanes drop it (and walk
    // on from its result epoch), the MASTER ones count it lost (a second
    // later); lanes of both kinds walk apart from here. False when walk wi
    // keeps no lane to count it; w follows walk wi.
    [[gnu::noinline]] bool sem_tick(size_t wi, Caminho*& w, Resultado& r) {
        std::vector<size_t> virtuais, reais;
        for (size_t j : w->pistas) (pistas_[j].virt ? virtuais : reais).push_back(j);
        for (size_t j : virtuais) ++pistas_[j].ex.virtuais_descartadas;
        if (!virtuais.empty()) {
            Caminho* v = w;
            if (!reais.empty()) {
                caminhos_.push_back(*w);
                w = &caminhos_[wi];
                v = &caminhos_.back();
                v->pistas = std::move(virtuais);
                w->pistas = std::move(reais);
            }
            v->livre = r.e_rix;
            v->hunter.ativo = false;
            if (v == w) return false;
        }
        r.sem_res = true;
        r.win = false;
        for (size_t j : w->pistas) ++pistas_[j].ms.sem_resultado;
        return true;
    }

    // One entry of walk wi from its opening to its lanes' records; false ends the walk.
    bool passo(size_t wi, const Escolha& c) {
        Caminho* w = &caminhos_[wi];
        const MercadoSim& M = mk_.Ms[c.k];
        const size_t rp = c.rp;
        w->ultimo[c.k] = std::max(w->ultimo[c.k], c.ix);
        w->bloqueio = std::max(w->bloqueio, c.E);

        buracos_ate(*w, c.E);
        const double taxa = in_.tx_reg[rp].taxa;
        em_cada_pista(*w, [&](Pista& f) {
            f.virt = !f.st.master;
            f.stake = 0.0;
            return f.virt || abrir_real(f, *c.R, taxa, c.E);
        });
        if (w->pistas.empty()) return false;

        Resultado r;
        const EstadoLiq estado = liquidar(VistaReplay{M, w->leit[c.k].s}, w->leit[c.k], rp, c, r);
        if (estado == EstadoLiq::fim) {
            aberta_no_fim(*w, c.E, c.k);
            return false;
        }
        buracos_ate(*w, r.e_rix);
        if (estado == EstadoLiq::buraco && !sem_tick(wi, w, r)) return true;

        auto& pm = w->por_mercado[slot_[c.k]];
        ++pm.first;
        pm.second += r.win;
        const int64_t livre = r.sem_res ? r.e_rix + 1 : r.e_rix;
        em_cada_pista(*w, [&](Pista& f) {
            conta_total(f.st, r.win);
            double lucro_op = 0.0;
            const FaseComNumero fase = f.virt ? contar_virtual(f, r.win) : contar_real(f, r.win, f.stake, taxa, lucro_op);
            if (op_.registrar) registrar(f, c, fase, r, lucro_op);
            return f.virt || !op_.limites || !parar_por_limite(f, livre);
        });
        if (r.win) w->hunter.ativo = false;
        else if (c.R->hunter) w->hunter = Hunter{true, c.k, c.R, rp, r.sem_res ? r.rix + 1 : r.rix};
        w->livre = livre;
        return !w->pistas.empty();
    }

    std::vector<Pista> pistas_;
    std::vector<Caminho> caminhos_;
    std::vector<size_t> slot_;  // market position -> "por_mercado" slot
    std::vector<size_t> empatados_;
};

}  // namespace

std::vector<Pista> reproduzir(const Insumos& in, const Mercados& mk, const std::vector<int64_t>& barreiras,
                              const OpcoesSimulacao& op, bool capturar) {
    Reproducao rp(in, mk, barreiras, op, capturar);
    rp.rodar();
    return std::move(rp).pistas();
}

Json entradas(const Pista& f, const OpcoesSimulacao& op) {
    return op.registrar && !op.destino ? f.proprias.json() : Json(nullptr);
}

}  // namespace davu::sim
