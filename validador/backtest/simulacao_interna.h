#pragma once
// What the four parts of the back-test share: the inputs read from the bot,
// the box and the payout table (simulacao_insumos.cpp); the markets in their
// replay form with the merged timeline of their triggers
// (simulacao_mercados.cpp); one barrier's lane as the replay leaves it
// (simulacao_reproducao.cpp); the document made of a lane
// (simulacao_documento.cpp). Only these files and simulacao.cpp include it.
// What the replay's loop reads of a market is defined here, inline, so that
// the loop keeps it inlined.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comum/erros.h"
#include "comum/json.h"
#include "comum/numeros.h"
#include "validador/backtest/entradas.h"
#include "validador/backtest/liquidacao.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/pagamento.h"
#include "validador/backtest/regra.h"
#include "validador/backtest/simulacao.h"
#include "validador/backtest/tabelas.h"

namespace davu::sim {

// A whole number's decimal text, for the messages.
inline std::string num(int64_t n) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, n);
    return std::string(b, r.ptr);
}

// A member of an object (nullptr when absent, or when obj is not an object).
inline const Json* membro(const Json& obj, const char* chave) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(chave);
    return it == obj.end() ? nullptr : &*it;
}

inline Json valor_ou_nulo(const Json& obj, const char* chave) {
    const Json* v = membro(obj, chave);
    return v ? *v : Json(nullptr);
}

// Whether v is the text s.
inline bool eh_texto(const Json& v, std::string_view s) { return v.is_string() && v.get_ref<const std::string&>() == s; }

// ============================================================== the inputs

// The pair (rate, from the table) of a rule line.
struct Taxa {
    double taxa;
    bool real;
};

struct Gestao {
    Json modo;  // the box's value unchanged ("FIXO" when absent)
    double stake, fator, lucro;
    bool martingale, ajustavel;
};

struct Limites {
    Json lim;  // the box's record as given, {} when absent
    double tp, sl, seq_max, teto;
    bool stop_seq;
};

// Everything the run takes from the bot, the box and the payout table.
struct Insumos {
    Json taxas;                      // {} when none was given
    std::vector<Regra> regras;       // the compiled lines, in row order
    std::vector<std::string> erros;  // the rejected rows' messages
    std::vector<Taxa> tx_reg;        // by position in regras
    Json mercados_doc;               // the box's "mercados" as given
    std::vector<std::string> mercados;
    int64_t barreira = 0;
    Gestao gestao;
    Limites limites;
};

// The bot's lines, their payouts and the box's numbers; fails (Falha) in the
// order in which a run that cannot be made is refused.
Insumos ler_insumos(const Json& bot, const Json& cfg, const Json& taxas);

// The stake whose win at `taxa` repays `divida` and brings `lucro`, rounded up
// to cents and never below MIN_STAKE. `sem_payout` words the failure of a zero rate.
template <class Mensagem>
double stake_ajustavel(double divida, double lucro, double taxa, Mensagem&& sem_payout) {
    if (taxa == 0.0) throw Falha(sem_payout(), TipoErro::divisao_zero);
    const double v = up2((divida + lucro) / taxa);
    return v > MIN_STAKE ? v : MIN_STAKE;
}

// ======================================================= the markets

inline bool bit(const std::vector<uint64_t>& b, size_t i) { return (b[i >> 6] >> (i & 63)) & 1; }

// The set bits of x in a few whole-word steps: the plain x86-64 form has no
// population-count instruction, and std::popcount there calls a table routine.
inline int contar_bits(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

// A market's reading of a walk's last lookup (s, which any lookup moves), and
// the numbers of the reading s_numeros: a lookup of the first tick at an epoch
// in (depois_de, ate] finds it; its first epoch, first and last tick.
struct LeituraVista {
    size_t s = 0;
    size_t s_numeros = std::numeric_limits<size_t>::max();
    int64_t depois_de = 0, ate = 0, e0 = 0, ini = 0, fim = 0;
};

// One market kept through the replay, in compact form: the epochs come back
// from the readings (every reading steps by `passo`); a two-level bitset over
// the triggered ticks; per triggered tick, in tick order, its line and whether
// that line's contract wins there; per contract that a hunter line re-enters
// with, whether it wins at each tick. Digits and prices are kept only when the
// hunter lines have too many distinct contracts for a bit each.
struct MercadoSim {
    std::string sym;
    int64_t T = 0;
    int64_t passo = 1;
    std::vector<int64_t> seg_ini, seg_e0, seg_ult;
    std::vector<uint64_t> b0, b1;
    std::vector<uint32_t> antes;          // triggered ticks before each word of b0
    std::vector<uint8_t> cod_lo, cod_hi;  // by rank: line position + 1 (high byte past 255 lines)
    std::vector<uint64_t> vence_gat;      // by rank: the line's contract wins
    std::vector<std::vector<uint64_t>> vence_todos;  // by hunter contract, by tick
    std::vector<int8_t> d;
    std::vector<int64_t> pi;
    int64_t n_gatilhos = 0;
    std::vector<int64_t> buracos;

    int64_t leitura(int64_t t) const {
        return leitura_de(seg_ini, t);
    }
    int64_t epoch(int64_t t) const {
        const int64_t s = leitura(t);
        return seg_e0[static_cast<size_t>(s)] + (t - seg_ini[static_cast<size_t>(s)]) * passo;
    }
    int64_t fim_leitura(int64_t t) const {
        const size_t s = static_cast<size_t>(leitura(t));
        return s + 1 < seg_ini.size() ? seg_ini[s + 1] - 1 : T - 1;
    }
    // First tick whose epoch is >= ep (T when none).
    int64_t primeiro_em(int64_t ep) const {
        const size_t s = static_cast<size_t>(std::lower_bound(seg_ult.begin(), seg_ult.end(), ep) - seg_ult.begin());
        if (s == seg_ult.size()) return T;
        const int64_t e0 = seg_e0[s];
        if (e0 >= ep) return seg_ini[s];
        return seg_ini[s] + passos_ate(ep - e0);
    }
    // Steps of `passo` that cover `falta` > 0 seconds (the steps are 1 or 2 seconds).
    int64_t passos_ate(int64_t falta) const {
        return passo == 1 ? falta : passo == 2 ? (falta + 1) >> 1 : (falta + passo - 1) / passo;
    }
    int64_t contar_ate(int64_t ep) const {
        return ep == std::numeric_limits<int64_t>::max() ? T : primeiro_em(ep + 1);
    }
    int64_t total() const { return T; }

    // The same lookups from a reading near the answer (`s`, which they move
    // to it): the replay goes forward in time, a few readings at most.
    size_t leitura_perto(int64_t t, size_t& s) const {
        const size_t n = seg_ini.size();
        if (s >= n || seg_ini[s] > t) return s = static_cast<size_t>(leitura(t));
        for (int k = 0; k < 4 && s + 1 < n && seg_ini[s + 1] <= t; ++k) ++s;
        if (s + 1 < n && seg_ini[s + 1] <= t) s = static_cast<size_t>(leitura(t));
        return s;
    }
    [[gnu::always_inline]] int64_t primeiro_em_perto(int64_t ep, size_t& s) const {
        const size_t n = seg_ult.size();
        if (s >= n || (s > 0 && seg_ult[s - 1] >= ep)) {
            s = static_cast<size_t>(std::lower_bound(seg_ult.begin(), seg_ult.end(), ep) - seg_ult.begin());
        } else {
            for (int k = 0; k < 4 && s < n && seg_ult[s] < ep; ++k) ++s;
            if (s < n && seg_ult[s] < ep)
                s = static_cast<size_t>(std::lower_bound(seg_ult.begin(), seg_ult.end(), ep) - seg_ult.begin());
        }
        if (s == n) {
            s = n - 1;
            return T;
        }
        const int64_t e0 = seg_e0[s];
        if (e0 >= ep) return seg_ini[s];
        return seg_ini[s] + passos_ate(ep - e0);
    }
    int digito(int64_t t) const { return d[static_cast<size_t>(t)]; }
    int64_t preco(int64_t t) const { return pi[static_cast<size_t>(t)]; }

    // primeiro_em_perto from v.s, with the numbers of the reading it finds
    // kept in v: while the next lookups find the same reading, they read
    // only those.
    int64_t primeiro_na_vista(int64_t ep, LeituraVista& v) const {
        if (v.s == v.s_numeros && v.depois_de < ep && ep <= v.ate)
            return ep <= v.e0 ? v.ini : v.ini + passos_ate(ep - v.e0);
        const int64_t t = primeiro_em_perto(ep, v.s);
        const size_t s = v.s, n = seg_ult.size();
        v.s_numeros = s;
        v.depois_de = s > 0 ? seg_ult[s - 1] : std::numeric_limits<int64_t>::min();
        v.ate = seg_ult[s];
        v.e0 = seg_e0[s];
        v.ini = seg_ini[s];
        v.fim = s + 1 < n ? seg_ini[s + 1] - 1 : T - 1;
        return t;
    }

    // Triggered ticks before tick t, for a triggered t its index in the per-trigger arrays.
    size_t ordem(size_t t) const {
        const size_t w = t >> 6;
        return antes[w] + static_cast<size_t>(contar_bits(b0[w] & ((uint64_t{1} << (t & 63)) - 1)));
    }
    // The owning line's position plus one, of a triggered tick.
    int64_t codigo(size_t t) const {
        const size_t o = ordem(t);
        return cod_hi.empty() ? cod_lo[o] : (cod_lo[o] | (int64_t{cod_hi[o]} << 8));
    }

    // First triggered tick at or after t (T when none).
    int64_t proximo_gatilho(int64_t t) const {
        if (t < 0) t = 0;
        if (t >= T) return T;
        size_t w = static_cast<size_t>(t) >> 6;
        uint64_t x = b0[w] & (~uint64_t{0} << (t & 63));
        if (x) return static_cast<int64_t>((w << 6) + static_cast<size_t>(std::countr_zero(x)));
        const size_t w1 = w + 1;
        if (w1 >= b0.size()) return T;
        size_t g = w1 >> 6;
        uint64_t y = b1[g] & (~uint64_t{0} << (w1 & 63));
        while (!y) {
            if (++g >= b1.size()) return T;
            y = b1[g];
        }
        const size_t ww = (g << 6) + static_cast<size_t>(std::countr_zero(y));
        return static_cast<int64_t>((ww << 6) + static_cast<size_t>(std::countr_zero(b0[ww])));
    }
};

// What the replay settles with, the same for every market of the run.
struct Liquidacoes {
    std::vector<ContratoLiq> contratos;  // by line position
    std::vector<int> fatia;              // by line position: its contract's slot
    std::vector<size_t> representante;   // by slot: a line position with that contract
    std::vector<bool> de_hunter;         // by slot: some hunter line has it
    std::vector<int> fatia_hunter;       // by slot: its place in MercadoSim::vence_todos, -1 for none
    bool todas = false;                  // every slot gets its bits while building
    bool valores = false;                // hunter re-entries settled on digits / prices
    bool com_digitos = false, com_precos = false;
};

// The trigger epochs of all the box's markets merged in time order: each
// epoch that holds a trigger once, with the markets (bit k: position k in the
// box) that have one there, and what the replay reads of the trigger of the
// first of them: its line, whether that line's contract wins there, and
// whether it is the first tick at that epoch. Walked forward by the replay,
// which never goes back in time. Made for boxes of up to 16 markets and
// bots of up to 16383 lines.
struct LinhaDoTempo {
    static constexpr uint32_t LINHA = 0x3FFF, VENCE = 1u << 14, PRIMEIRO = 1u << 15;
    int64_t primeiro = 0;
    size_t n = 0;                  // epochs
    std::vector<uint8_t> passos;   // from the previous epoch, 7 bits a byte, low bits first
    // By epoch: the markets in the low 16 bits, the trigger read in the high
    // 16 (line position + 1, VENCE, PRIMEIRO). Written once, never cleared.
    std::unique_ptr<uint32_t[]> epocas;
    bool feita = false;
};

// The box's markets in the box's order (those without ticks included), the
// ones with ticks, and their gap epochs merged.
struct Mercados {
    std::vector<MercadoSim> Ms;
    Liquidacoes liq;
    std::vector<size_t> ativos;
    std::vector<int64_t> gep;
    LinhaDoTempo linha;
};

// Loads the markets one at a time into the same arrays: a market's masks make
// its trigger table, then only its replay form is kept. Fails (Falha) on a
// market that cannot be read and when no market has ticks in the period.
Mercados carregar_mercados(const std::filesystem::path& base, const Insumos& in, std::optional<int64_t> ini,
                           std::optional<int64_t> fim, const FuncaoLog& log);

// ======================================================== the replay

// "estado": the money management and the loss runs.
struct Estado {
    double stake;
    double divida = 0.0;
    int64_t seqLoss = 0, slaveLoss = 0;
    bool master;  // "fase": "MASTER", else "SLAVE"
    double lucro = 0.0;
    int64_t seqTotal = 0, maiorTotal = 0, maiorMaster = 0, ciclos = 0;
};

// "virtual": the virtual entries.
struct Virtual {
    int64_t total = 0, w = 0, l = 0, maiorSeq = 0;
};

// "master": the real entries.
struct Master {
    int64_t total = 0, w = 0, l = 0, sem_resultado = 0;
    double maior_stake = 0.0, pior_saldo = 0.0;
};

struct Empate {
    int64_t epoch;
    std::vector<size_t> ks;  // the tied markets' positions, in the box's order
};

// "por_mercado": [entries, wins] per distinct symbol, in the box's order.
struct PorMercado {
    std::vector<std::string> sym;
    std::vector<std::pair<int64_t, int64_t>> val;
    std::vector<size_t> de;  // market position -> slot

    explicit PorMercado(const std::vector<MercadoSim>& Ms) : de(Ms.size()) {
        for (size_t k = 0; k < Ms.size(); ++k) {
            auto it = std::find(sym.begin(), sym.end(), Ms[k].sym);
            if (it == sym.end()) {
                sym.push_back(Ms[k].sym);
                val.emplace_back(0, 0);
                de[k] = sym.size() - 1;
            } else {
                de[k] = static_cast<size_t>(it - sym.begin());
            }
        }
    }
};

// "extra" as the replay leaves it (the summary adds the bank ladder and payouts).
struct Extra {
    int64_t empates = 0;
    std::vector<Empate> exemplos_empate;
    int64_t masters = 0, barreira_zerada = 0, desalinhamentos = 0, virtuais_descartadas = 0;
    Json aberta_no_fim = nullptr, parou = nullptr;
    PorMercado por_mercado;
    Json pior_idx = nullptr;

    explicit Extra(const std::vector<MercadoSim>& Ms) : por_mercado(Ms) {}
};

inline bool operator==(const Empate& a, const Empate& b) { return a.epoch == b.epoch && a.ks == b.ks; }

// One barrier's run: its money management and the counts of the document that
// its phases decide. The counts that only the entries decide (ties, gap epochs,
// entries and wins per market) are its walk's, plus what the lane's earlier
// walks counted beyond the one it follows now (`d_*`); they are put into `ex`
// when the lane leaves its walk.
struct Pista {
    Pista(const std::vector<MercadoSim>& Ms, int64_t b, double stake)
        : barreira(b), ex(Ms), d_por_mercado(ex.por_mercado.val.size(), {0, 0}) {
        st.stake = stake;
        st.master = !(b > 0);
    }
    int64_t barreira;
    Estado st;
    Virtual sv;
    Master ms;
    Extra ex;
    int64_t pior_cur = 0;     // the entry number that began the current MASTER loss run
    int64_t registradas = 0;  // entries recorded (with registrar)
    int64_t d_empates = 0, d_desalinhamentos = 0;
    std::vector<std::pair<int64_t, int64_t>> d_por_mercado;
    DestinoEntradas* destino = nullptr;  // with registrar
    RegistroEntradas proprias;           // the destination when the caller gave none
    std::exception_ptr erro;             // the failure that ended the run
    // In the current step: the phase the entry opened in, and its stake.
    bool virt = false;
    double stake = 0.0;
};

// The replay of the triggers for each barrier, one lane each, in order. With
// `capturar` a failure ends its lane only and is kept in it (Pista::erro);
// else it is thrown and ends the run.
std::vector<Pista> reproduzir(const Insumos& in, const Mercados& mk, const std::vector<int64_t>& barreiras,
                              const OpcoesSimulacao& op, bool capturar);

// A lane's "entradas": its records when the replay kept them itself
// (`registrar` without a destination), else null.
Json entradas(const Pista& f, const OpcoesSimulacao& op);

// ======================================================= the document

// The result document of lane `rp`; "segundos" is measured last: the set-up's
// seconds (`preparo`) plus the replay's since `t0`.
Json documento(const Json& nome_bot, const Json& nome_caixa, const Insumos& in, const Mercados& mk,
               const Pista& rp, Json entradas, bool limites, double preparo, double t0);

}  // namespace davu::sim
