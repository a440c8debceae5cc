/*
 * Replays a bot's rule lines over the ticks of a box's markets and returns one JSON document with
 * counters, money state and, on request, the list of entries. Set-up turns rows into rules,
 * payouts and settlement contracts that share one position index, then loads the markets one by
 * one, marks their triggered ticks and keeps a compact form. The loop then takes the earliest
 * eligible trigger, or an armed re-entry, crosses the gaps up to it, sizes the stake, settles and
 * moves `livre`, the epoch from which the next entry may start. Virtual losses in a row open the
 * master phase, where stakes and profit move. The summary is built from that state after the loop
 * ends.
 */
#include "validador/backtest/simulacao.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "comum/datas.h"
#include "comum/erros.h"
#include "comum/texto.h"
#include "comum/unicode.h"
#include "validador/backtest/gatilhos.h"
#include "validador/backtest/liquidacao.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/pagamento.h"
#include "validador/backtest/regra.h"
#include "validador/backtest/tabelas.h"
#include "validador/compactar_base.h"

namespace davu {

// The newline goes into the same write as the text, and the flush makes progress show at once even
// when stdout is a pipe or a file.
void log_padrao(const std::string& linha) {
    std::string s = linha;
    s.push_back('\n');
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

namespace {

// Highest row index accepted, 32767. Indexes start at 0, so the error text quotes one more, 32768
// lines.
constexpr int64_t LINHA_MAX = std::numeric_limits<int16_t>::max();
// Caps the stored examples; the tie counter itself goes on past this number.
constexpr size_t EXEMPLOS_EMPATE_MAX = 20;

std::string num(int64_t n) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, n);
    return std::string(b, r.ptr);
}

// Index 0 gives "A" and 25 gives "Z"; 26 goes on to the next code point, "[". From index 63 the
// code point passes 127, which is why the result is encoded as UTF-8.
std::string letra(int64_t i) {
    std::string s;
    acrescentar_utf8(s, static_cast<char32_t>(65 + i));
    return s;
}

// The pointer leads into `obj`, so it holds only while that object lives unchanged. Null means a
// missing key or a non-object; a key that is present with a JSON null gives a real pointer.
const Json* membro(const Json& obj, const char* chave) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(chave);
    return it == obj.end() ? nullptr : &*it;
}

// Returns a copy, and makes a missing key look the same as a null value.
Json valor_ou_nulo(const Json& obj, const char* chave) {
    const Json* v = membro(obj, chave);
    return v ? *v : Json(nullptr);
}

bool eh_texto(const Json& v, std::string_view s) { return v.is_string() && v.get_ref<const std::string&>() == s; }

// A record of the box that may be absent, null or empty (all read as {}).
Json registro_da_caixa(const Json& cfg, const char* chave) {
    const Json* v = membro(cfg, chave);
    if (!v || falso(*v)) return Json::object();
    if (!v->is_object()) throw Falha(std::string("caixa: \"") + chave + "\" não é um objeto", "ErroValor");
    return *v;
}

bool analisavel(const std::string& label) {
    return ANALISAVEIS.count(label) > 0;
}

// A payout value that counts as true, read as a number the way a float
// conversion would: numbers, flags and numeric texts; anything else fails.
double taxa_de(const Json& v, const std::string& chave) {
    // Reading twice with different defaults reveals a failed read: if both defaults come back, the
    // value was not a number. A true 1.0 gives 1.0 both times and passes.
    const double a = js_num(v, 1.0), b = js_num(v, 2.0);
    if (a == 1.0 && b == 2.0) {
        throw Falha("taxa de payout inválida em \"" + chave + "\": " + texto_valor(v), "ErroValor");
    }
    return a;
}

// Per tick: which rule line owns the tick's trigger, as its position in the
// rule list plus one (0: no trigger). The low byte always, the high byte only
// for bots with more than 255 lines; the line that comes first in the bot owns
// a tick that several lines trigger.
struct TabelaGatilhos {
    std::vector<uint8_t> lo, hi;
    // Position 299 has code 300, stored as lo 44 and hi 1, and comes back as 44 + 256.
    int64_t codigo(size_t t) const { return hi.empty() ? lo[t] : (lo[t] | (int64_t{hi[t]} << 8)); }
};

// One market kept through the replay, in compact form: the epochs come back
// from the readings (every reading steps by `passo`), digits and prices only
// when some line settles on them, the trigger table and a two-level bitset
// over the triggered ticks.
struct MercadoSim {
    std::string sym;
    int64_t T = 0;
    int64_t passo = 1;
    // Three parallel arrays, one slot per reading: index of its first tick, its first epoch and
    // its last epoch. The binary searches below need them in ascending order.
    std::vector<int64_t> seg_ini, seg_e0, seg_ult;
    std::vector<int8_t> d;
    std::vector<int64_t> pi;
    TabelaGatilhos gat;
    // b0 has one bit per tick; b1 has one bit per word of b0, set when that word is not zero. One
    // word of b1 therefore lets a search skip 4096 ticks.
    std::vector<uint64_t> b0, b1;
    int64_t n_gatilhos = 0;
    std::vector<int64_t> buracos;

    // Reading that holds tick t: the one before the first start greater than t. With starts 0, 100
    // and 250, tick 99 is in reading 0 and tick 100 in reading 1.
    int64_t leitura(int64_t t) const {
        return (std::upper_bound(seg_ini.begin(), seg_ini.end(), t) - seg_ini.begin()) - 1;
    }
    // With a reading that starts at tick 100, epoch 1000 and a step of 2, tick 103 gives 1006. The
    // tick must lie in 0..T-1.
    int64_t epoch(int64_t t) const {
        const int64_t s = leitura(t);
        return seg_e0[static_cast<size_t>(s)] + (t - seg_ini[static_cast<size_t>(s)]) * passo;
    }
    // Last tick of the reading that holds t, inclusive; the final reading has no successor to
    // bound it, so it ends at T - 1.
    int64_t fim_leitura(int64_t t) const {
        const size_t s = static_cast<size_t>(leitura(t));
        return s + 1 < seg_ini.size() ? seg_ini[s + 1] - 1 : T - 1;
    }
    // First tick whose epoch is >= ep (T when none).
    int64_t primeiro_em(int64_t ep) const {
        // Finds the first reading that ends at or after ep. If ep falls before its start, in a
        // gap, the answer is its first tick; otherwise the distance is rounded up to a whole step.
        // From epoch 1000 with step 2, ep 1003 is 3 short, (3 + 1) / 2 = 2 steps, epoch 1004.
        const size_t s = static_cast<size_t>(std::lower_bound(seg_ult.begin(), seg_ult.end(), ep) - seg_ult.begin());
        if (s == seg_ult.size()) return T;
        const int64_t e0 = seg_e0[s];
        if (e0 >= ep) return seg_ini[s];
        const int64_t falta = ep - e0;
        return seg_ini[s] + (falta + passo - 1) / passo;
    }
    // Number of ticks with epoch <= ep. The largest value is handled apart because ep + 1 would
    // overflow.
    int64_t contar_ate(int64_t ep) const {
        return ep == std::numeric_limits<int64_t>::max() ? T : primeiro_em(ep + 1);
    }
    int64_t total() const { return T; }
    // Usable only when some contract has `de_digito` set; otherwise d was not kept and is empty.
    // The same holds for `preco` and contracts without that flag.
    int digito(int64_t t) const { return d[static_cast<size_t>(t)]; }
    int64_t preco(int64_t t) const { return pi[static_cast<size_t>(t)]; }

    // First triggered tick at or after t (T when none).
    int64_t proximo_gatilho(int64_t t) const {
        if (t < 0) t = 0;
        if (t >= T) return T;
        size_t w = static_cast<size_t>(t) >> 6;
        // The mask clears the bits below t within its word: tick 70 is bit 6 of word 1, so bits 0
        // to 5 are dropped.
        uint64_t x = b0[w] & (~uint64_t{0} << (t & 63));
        if (x) return static_cast<int64_t>((w << 6) + static_cast<size_t>(std::countr_zero(x)));
        const size_t w1 = w + 1;
        if (w1 >= b0.size()) return T;
        size_t g = w1 >> 6;
        // From here the upper level is searched, starting at the word after t's own. From tick 70
        // to a trigger at tick 5000, b1[0] has nothing left, b1[1] has bit 14, so word 64 + 14 =
        // 78, and its bit 8 gives 4992 + 8 = 5000.
        uint64_t y = b1[g] & (~uint64_t{0} << (w1 & 63));
        while (!y) {
            if (++g >= b1.size()) return T;
            y = b1[g];
        }
        const size_t ww = (g << 6) + static_cast<size_t>(std::countr_zero(y));
        // The word cannot be zero here, since its bit in b1 is set only for non-zero words;
        // countr_zero therefore gives a real bit.
        return static_cast<int64_t>((ww << 6) + static_cast<size_t>(std::countr_zero(b0[ww])));
    }
};

// Builds the replay form of a market whose trigger table is made.
MercadoSim compactar(Mercado& M, TabelaGatilhos&& gat, bool com_digitos, bool com_precos) {
    MercadoSim m;
    m.sym = M.sym;
    m.T = M.T;
    m.passo = passo(M.sym);
    m.seg_ini = M.seg_ini;
    m.seg_e0.resize(M.seg_ini.size());
    m.seg_ult.resize(M.seg_ini.size());
    for (size_t s = 0; s < M.seg_ini.size(); ++s) {
        // Epochs are read from M.e before the market goes away, so `liberar`, which `simular`
        // calls first, has to leave e and the reading bounds in place. seg_fim is inclusive.
        m.seg_e0[s] = M.e[static_cast<size_t>(M.seg_ini[s])];
        m.seg_ult[s] = M.e[static_cast<size_t>(M.seg_fim[s])];
    }
    // Moved, not copied, to avoid a second full array; M is not fit for further trigger work
    // afterwards.
    if (com_digitos) m.d = std::move(M.d);
    if (com_precos) m.pi = std::move(M.pi);
    m.buracos = std::move(M.buracos);
    const size_t T = static_cast<size_t>(M.T);
    // Rounds up to whole words: 65 ticks take 2. The unused high bits stay zero, so searches
    // cannot land past T.
    m.b0.assign((T + 63) / 64, 0);
    for (size_t t = 0; t < T; ++t) {
        m.b0[t >> 6] |= static_cast<uint64_t>(gat.codigo(t) != 0) << (t & 63);
    }
    m.b1.assign((m.b0.size() + 63) / 64, 0);
    for (size_t w = 0; w < m.b0.size(); ++w) {
        m.n_gatilhos += std::popcount(m.b0[w]);
        m.b1[w >> 6] |= static_cast<uint64_t>(m.b0[w] != 0) << (w & 63);
    }
    // Moved last, because the bitset loop above still reads the codes from it.
    m.gat = std::move(gat);
    return m;
}

// The pair (rate, from the table) of a rule line.
struct Taxa {
    double taxa;
    bool real;
};

// A step where two or more markets had their next trigger at the same epoch. ks holds positions in
// Ms in box order, and the first one is the market entered.
struct Empate {
    int64_t epoch;
    std::vector<size_t> ks;
};

}  // namespace

// Returns a full document or throws; no partial result comes out. With `limites` false the stake
// ceiling and the stops are ignored, and with `registrar` false entries are counted but not
// listed.
Json simular(const Json& bot, const Json& cfg, std::optional<int64_t> ini, std::optional<int64_t> fim,
             const Json& taxas_in, bool limites, bool registrar, const FuncaoLog& log) {
    // ---------------------------------------------------------------- set-up
    const double t0 = agora_segundos();

    // An empty or null payout table is accepted and leaves the rules on their default rates.
    Json taxas = falso(taxas_in) ? Json::object() : taxas_in;
    if (!bot.is_object()) throw Falha("o bot não é um objeto", "ErroValor");

    // Rule rows.
    std::vector<Regra> regras;
    // Messages for rows that the Regra constructor rejects. These rows are skipped and reported,
    // while an unsupported contract in an active row ends the run.
    std::vector<std::string> erros;
    {
        const Json* rows = membro(bot, "rows");
        if (rows && !falso(*rows)) {
            if (!rows->is_array()) throw Falha("bot: \"rows\" não é uma lista", "ErroValor");
            for (size_t n = 0; n < rows->size(); ++n) {
                const Json& row = (*rows)[n];
                const int64_t i = static_cast<int64_t>(n);
                if (!row.is_object()) throw Falha("PADRÃO " + letra(i) + ": a linha não é um objeto", "ErroValor");
                const Json* ativo = membro(row, "active");
                // Only an explicit false switches a row off; a missing or null flag leaves it
                // active. The test comes before the contract check, so an inactive row with an
                // unsupported contract does no harm.
                if (ativo && ativo->is_boolean() && !ativo->get<bool>()) continue;
                const std::string label = texto_valor(valor_ou_nulo(row, "contract_label"));
                if (!analisavel(label)) {
                    throw Falha("PADRÃO " + letra(i) + ": " + label +
                                    " ainda não pode ser analisado no VALIDADOR (só dígitos, CALL/PUT e ONLY UP/DOWN)",
                                "ErroValor");
                }
                try {
                    // i counts skipped rows too, so letters in messages match the bot's own order
                    // and the indexes in `regras` may have holes.
                    regras.emplace_back(i, row);
                } catch (const ErroMensagem& e) {
                    erros.push_back("PADRÃO " + letra(i) + ": " + e.mensagem() + " (linha ignorada, como no app)");
                    continue;
                }
                // The trigger table holds row indexes in 16 bits.
                if (i > LINHA_MAX) {
                    throw Falha("PADRÃO " + letra(i) + ": o VALIDADOR analisa no máximo " + num(LINHA_MAX + 1) +
                                    " linhas por bot",
                                "ErroValor");
                }
            }
        }
    }
    if (regras.empty()) throw Falha("o bot não tem nenhuma linha válida e ativa", "ErroValor");

    // Row index -> position in regras (rows are in ascending index order).
    auto por_i = [&](int64_t i) -> const Regra& {
        // The index must belong to a kept rule, as there is no check for a miss. The loop passes
        // only a hunter's index, which was copied from such a rule.
        auto it = std::lower_bound(regras.begin(), regras.end(), i,
                                   [](const Regra& r, int64_t x) { return r.i < x; });
        return *it;
    };

    // Payouts, by position in regras.
    if (!taxas.is_object()) throw Falha("a tabela de payouts não é um objeto", "ErroValor");
    std::vector<Taxa> tx_reg;
    tx_reg.reserve(regras.size());
    for (const Regra& R : regras) {
        // The specific key wins over the contract label. The label is tried only when the specific
        // key is missing: one that is present but null goes straight to the default rate.
        const Json* v = membro(taxas, R.chave_taxa.c_str());
        std::string chave = R.chave_taxa;
        if (!v) {
            v = membro(taxas, R.label.c_str());
            chave = R.label;
        }
        if (v && verdadeiro(*v)) tx_reg.push_back({taxa_de(*v, chave), true});
        else tx_reg.push_back({taxa_padrao(R), false});
    }

    // Markets of the box.
    if (!cfg.is_object()) throw Falha("a caixa não é um objeto", "ErroValor");
    const Json* mercados_j = membro(cfg, "mercados");
    if (!mercados_j) throw Falha("a caixa não tem \"mercados\"", "ErroValor");
    if (!mercados_j->is_array()) throw Falha("caixa: \"mercados\" não é uma lista", "ErroValor");
    std::vector<std::string> mercados;
    for (const Json& s : *mercados_j) {
        if (!s.is_string() || !eh_mercado(s.get_ref<const std::string&>())) {
            throw Falha("mercado " + texto_valor(s) + " não está entre os 10 do app", "ErroValor");
        }
        mercados.push_back(s.get<std::string>());
    }

    // Box numbers.
    int64_t barreira = 0;
    {
        const Json bj = valor_ou_nulo(cfg, "barreira");
        const double b = js_num(bj, 0.0);
        // Every double in this range truncates to a 64-bit integer.
        if (!(b >= -9223372036854775808.0 && b < 9223372036854775808.0)) {
            throw Falha("barreira inválida: " + texto_valor(bj), "ErroValor");
        }
        // Drops the fraction toward zero, so 2.9 becomes 2 and -0.5 becomes 0. Zero or less means
        // there is no virtual phase.
        barreira = static_cast<int64_t>(std::trunc(b));
    }
    const Json gestao = registro_da_caixa(cfg, "gestao");
    // The fixed mode is the default for a missing key. Any value that matches neither mode below
    // also behaves as fixed, since both flags stay false.
    const Json modo = gestao.contains("modo") ? gestao["modo"] : Json("FIXO");
    const double g_stake = js_num(valor_ou_nulo(gestao, "stake"), 0.35);
    const double g_fator = js_num(valor_ou_nulo(gestao, "fator"), 1.0);
    const double g_lucro = js_num(valor_ou_nulo(gestao, "lucro"), 0.0);
    const bool martingale = eh_texto(modo, "MARTINGALE");
    const bool ajustavel = eh_texto(modo, "AJUSTÁVEL AO LUCRO");

    const Json lim = registro_da_caixa(cfg, "limites");
    // For the four limits here, zero or less switches the limit off, because each test also asks
    // for a value above zero.
    const double tp = js_num(valor_ou_nulo(lim, "tp"), 0.0);
    const double sl = js_num(valor_ou_nulo(lim, "sl"), 0.0);
    const double seq_max = js_num(valor_ou_nulo(lim, "seq"), 0.0);
    const Json stop_modo = lim.contains("stopModo") ? lim["stopModo"] : Json("VALOR");
    const bool stop_seq = eh_texto(stop_modo, "SEQUÊNCIA");
    const double teto = js_num(valor_ou_nulo(lim, "stakeMax"), 0.0);

    // What settlement needs of each line, and which per-tick arrays it reads.
    std::vector<ContratoLiq> contratos;
    bool com_digitos = false, com_precos = false;
    for (const Regra& R : regras) {
        contratos.push_back(contrato_liq(R));
        (contratos.back().de_digito ? com_digitos : com_precos) = true;
    }

    // Market series and trigger tables, one market's full arrays at a time.
    std::vector<MercadoSim> Ms;
    Ms.reserve(mercados.size());
    for (const std::string& s : mercados) {
        std::unique_ptr<Mercado> M = std::make_unique<Mercado>(s, ini, fim);
        if (M->T == 0) {
            log("  " + s + ": sem ticks no período");
            // A market without ticks keeps its slot, so positions in Ms match the box and it shows
            // up in "por_mercado" with zeros. It stays out of `ativos`, so its empty arrays are
            // not searched.
            MercadoSim vazio;
            vazio.sym = s;
            Ms.push_back(std::move(vazio));
            continue;
        }
        const size_t n = static_cast<size_t>(M->T);
        TabelaGatilhos gat;
        gat.lo.assign(n, 0);
        // Codes are position plus one, so 255 lines still fit in one byte.
        if (regras.size() > 255) gat.hi.assign(n, 0);
        // Goes from the last line to the first so that an earlier line overwrites a later one: if
        // positions 0 and 2 both trigger a tick, code 3 is written and then code 1.
        for (size_t p = regras.size(); p-- > 0;) {
            const MascaraGatilhos ok = gatilhos_regra(*M, regras[p]);
            const uint8_t lo = static_cast<uint8_t>((p + 1) & 0xFF), hi = static_cast<uint8_t>((p + 1) >> 8);
            for (size_t t = 0; t < n; ++t) gat.lo[t] = ok[t] ? lo : gat.lo[t];
            // The high byte is written even when it is zero. If position 299 left lo 44 and hi 1
            // and position 4 then took only the low byte, the code would read 261 instead of 5.
            if (!gat.hi.empty())
                for (size_t t = 0; t < n; ++t) gat.hi[t] = ok[t] ? hi : gat.hi[t];
        }
        M->liberar();
        MercadoSim m = compactar(*M, std::move(gat), com_digitos, com_precos);
        // Frees the full arrays before the next market is loaded, which keeps peak memory near one
        // full market plus the compact ones.
        M.reset();
        log("  " + s + ": " + com_milhares(m.T, '.') + " ticks · " + com_milhares(m.n_gatilhos, '.') +
            " ticks com gatilho · " + num(static_cast<int64_t>(m.buracos.size())) + " buraco(s)");
        Ms.push_back(std::move(m));
    }

    std::vector<size_t> ativos;
    for (size_t k = 0; k < Ms.size(); ++k)
        if (Ms[k].T > 0) ativos.push_back(k);
    if (ativos.empty()) throw Falha("nenhum tick no período escolhido", "ErroValor");

    std::vector<int64_t> gep;
    // Gaps of all active markets go into one sorted list, with repeats kept: a gap in any of them
    // affects the shared virtual count.
    for (size_t k : ativos) gep.insert(gep.end(), Ms[k].buracos.begin(), Ms[k].buracos.end());
    std::sort(gep.begin(), gep.end());
    for (size_t k : ativos) std::vector<int64_t>().swap(Ms[k].buracos);

    // State ("estado").
    double st_stake = g_stake, st_divida = 0.0, st_lucro = 0.0;
    // seqLoss counts master losses in a row and slaveLoss virtual ones, while seqTotal runs across
    // both phases. ciclos goes up with each master win.
    int64_t st_seqLoss = 0, st_slaveLoss = 0, st_seqTotal = 0, st_maiorTotal = 0, st_maiorMaster = 0,
            st_ciclos = 0;
    bool fase_master = !(barreira > 0);
    // "virtual" and "master".
    int64_t sv_total = 0, sv_w = 0, sv_l = 0, sv_maiorSeq = 0;
    int64_t ms_total = 0, ms_w = 0, ms_l = 0, ms_sem = 0;
    double ms_maior_stake = 0.0, ms_pior_saldo = 0.0;
    // "extra".
    int64_t ex_empates = 0, ex_masters = 0, ex_zerada = 0, ex_desal = 0, ex_descartadas = 0;
    std::vector<Empate> exemplos;
    Json aberta_no_fim = nullptr, parou = nullptr, pior_idx = nullptr;
    // "por_mercado": one slot per distinct symbol, in the box's order.
    std::vector<std::string> pm_sym;
    std::vector<std::pair<int64_t, int64_t>> pm_val;
    // Maps a position in Ms to its counter slot, so a symbol listed twice in the box is replayed
    // as two markets but counted as one.
    std::vector<size_t> pm_de(Ms.size());
    for (size_t k = 0; k < Ms.size(); ++k) {
        auto it = std::find(pm_sym.begin(), pm_sym.end(), Ms[k].sym);
        if (it == pm_sym.end()) {
            pm_sym.push_back(Ms[k].sym);
            pm_val.emplace_back(0, 0);
            pm_de[k] = pm_sym.size() - 1;
        } else {
            pm_de[k] = static_cast<size_t>(it - pm_sym.begin());
        }
    }
    Json entradas = registrar ? Json::array() : Json(nullptr);
    int64_t n_entradas = 0;

    size_t gp = 0;
    // Consumes the gaps up to ep, each one once, as gp only moves forward. A gap clears a running
    // virtual count, so with a barrier of 3 and two losses so far, three new ones are needed.
    // Master state is left alone.
    auto buracos_ate = [&](int64_t ep) {
        while (gp < gep.size() && gep[gp] <= ep) {
            ++ex_desal;
            if (!fase_master && st_slaveLoss > 0) {
                st_slaveLoss = 0;
                ++ex_zerada;
            }
            ++gp;
        }
    };
    auto conta_total = [&](bool win) {
        if (win) {
            st_seqTotal = 0;
        } else {
            ++st_seqTotal;
            st_maiorTotal = std::max(st_maiorTotal, st_seqTotal);
        }
    };

    // -------------------------------------------------------------- replay
    struct Hunter {
        // A re-entry after a loss, on the same market and rule, that needs no new trigger. While
        // it is armed, triggers of the other markets are not looked at.
        bool ativo = false;
        size_t k = 0;
        // The row index of the rule, not its position in `regras`, hence the lookup through
        // `por_i`.
        int64_t regra = 0;
        int64_t ix = 0;  // -1 while armed in the current step
    };
    Hunter hunter;
    // Entry index at which the current run of master losses began.
    int64_t pior_cur = 0;
    int64_t livre = -1;

    // Per market: the last tick entered (a trigger is never taken twice) and
    // the cached next eligible trigger for the (livre, ultimo) it was found for.
    std::vector<int64_t> ultimo(Ms.size(), -1);
    std::vector<int64_t> cand(Ms.size(), -1), cand_ep(Ms.size(), 0), cand_livre(Ms.size(), 0);
    std::vector<bool> cand_ok(Ms.size(), false);
    // Next trigger of market k with epoch >= livre and index above `ultimo`. Both bounds move
    // forward, so a cached trigger that still meets them remains the answer, and one that fails
    // them lets the search resume just after it. With a cached epoch of 1000, livre 990 reuses it
    // and livre 1010 searches on. A cached T stays final.
    auto candidato = [&](size_t k) -> int64_t {
        const MercadoSim& m = Ms[k];
        if (cand_ok[k] && livre >= cand_livre[k]) {
            if (cand[k] >= m.T) return m.T;
            if (cand_ep[k] >= livre && cand[k] > ultimo[k]) return cand[k];
        }
        int64_t desde = std::max(m.primeiro_em(livre), ultimo[k] + 1);
        if (cand_ok[k] && livre >= cand_livre[k]) desde = std::max(desde, cand[k] + 1);
        int64_t t = m.proximo_gatilho(desde);
        // A trigger before livre cannot follow one at or after it: epochs ascend.
        cand[k] = t;
        // The end marker has no epoch; the 0 stored for it is not read, because callers test t
        // against T first.
        cand_ep[k] = t < m.T ? m.epoch(t) : 0;
        cand_livre[k] = livre;
        cand_ok[k] = true;
        return t;
    };

    std::vector<size_t> empatados;
    empatados.reserve(Ms.size());
    for (;;) {
        size_t k;
        int64_t ix, E;
        const Regra* R;
        bool via_hunter = false;
        if (hunter.ativo) {
            k = hunter.k;
            ix = hunter.ix;
            // A re-entry beyond the last tick of its market ends the whole replay.
            if (ix >= Ms[k].T) break;
            R = &por_i(hunter.regra);
            via_hunter = true;
            E = Ms[k].epoch(ix);
        } else {
            E = std::numeric_limits<int64_t>::max();
            empatados.clear();
            for (size_t a : ativos) {
                const int64_t t = candidato(a);
                if (t >= Ms[a].T) continue;
                const int64_t ep = cand_ep[a];
                if (ep < E) {
                    // An earlier epoch discards the ties found so far. With next triggers at 1004,
                    // 1000 and 1000, the list ends with the second and third markets and the
                    // second is entered, as `ativos` follows box order.
                    E = ep;
                    empatados.clear();
                    empatados.push_back(a);
                } else if (ep == E) {
                    empatados.push_back(a);
                }
            }
            if (empatados.empty()) break;
            if (Ms.size() > 1 && empatados.size() >= 2) {
                ++ex_empates;
                if (exemplos.size() < EXEMPLOS_EMPATE_MAX) exemplos.push_back({E, empatados});
            }
            k = empatados.front();
            ix = cand[k];
            // The candidate came from the bitset, which marks non-zero codes, so subtracting one
            // gives a valid position.
            R = &regras[static_cast<size_t>(Ms[k].gat.codigo(static_cast<size_t>(ix)) - 1)];
        }
        MercadoSim& M = Ms[k];
        const size_t rp = static_cast<size_t>(R - regras.data());
        // Hunter entries count as well, so a trigger on a tick already entered that way is not
        // taken again when normal picking resumes.
        ultimo[k] = std::max(ultimo[k], ix);

        // Gaps before the entry, and later those up to its settlement, clear the virtual count
        // before this trade can add to it.
        buracos_ate(E);
        const bool virt = !fase_master;
        double stake = 0.0, taxa = 0.0;
        if (!virt) {
            taxa = tx_reg[rp].taxa;
            if (ajustavel) {
                if (taxa == 0.0) {
                    throw Falha("divisão por zero: payout 0 de " + R->nome + " no modo AJUSTÁVEL AO LUCRO",
                                "ZeroDivisionError");
                }
                // Sizes the stake so that one win pays back the debt plus the target profit: debt
                // 1.00, target 0.50 and rate 0.95 give 1.5789 before `up2`. MIN_STAKE is the
                // floor.
                const double v = up2((st_divida + g_lucro) / taxa);
                stake = v > MIN_STAKE ? v : MIN_STAKE;
            } else {
                stake = st_stake;
            }
            // Tested before settlement, so the refused entry is in no trade counter, and the stop
            // carries the entry epoch.
            if (limites && teto > 0 && stake > teto) {
                parou = Json::object();
                parou["epoch"] = E;
                parou["motivo"] = "stake " + texto_fixo(stake, 2) + " acima do teto de segurança " + texto_float(teto);
                break;
            }
        }

        const Liquidacao lq = liquidar_em(M, contratos[rp], ix);
        // The ticks ran out before the trade could settle. It is reported as open and left out of
        // the counts and the balance.
        if (lq.estado == EstadoLiq::fim) {
            aberta_no_fim = Json::object();
            aberta_no_fim["epoch"] = E;
            aberta_no_fim["mercado"] = M.sym;
            aberta_no_fim["fase"] = virt ? "loss virtual" : "MASTER";
            break;
        }
        const int64_t rix = lq.rix;
        const int64_t e_rix = M.epoch(rix);
        buracos_ate(e_rix);
        bool sem_res = false;
        bool win = lq.win.value_or(false);
        if (lq.estado == EstadoLiq::buraco) {
            // A virtual trade that meets a gap is dropped: no win, no loss and no re-entry. In the
            // master phase the same case counts as a loss and also in `ms_sem`.
            if (virt) {
                ++ex_descartadas;
                livre = e_rix;
                hunter.ativo = false;
                continue;
            }
            sem_res = true;
            win = false;
            ++ms_sem;
        }

        conta_total(win);
        auto& pm = pm_val[pm_de[k]];
        ++pm.first;
        if (win) ++pm.second;

        bool armou = false;
        std::string fase_txt;
        double lucro_op = 0.0;
        if (virt) {
            ++sv_total;
            if (win) {
                fase_txt = "win virtual";
                st_slaveLoss = 0;
                ++sv_w;
                hunter.ativo = false;
            } else {
                ++st_slaveLoss;
                if (registrar) fase_txt = "loss virtual " + num(st_slaveLoss) + "/" + num(barreira);
                ++sv_l;
                sv_maiorSeq = std::max(sv_maiorSeq, st_slaveLoss);
                // With a barrier of 3, the third virtual loss in a row switches the phase and the
                // next entry uses real stakes. That entry may be the re-entry armed just below.
                if (st_slaveLoss >= barreira) {
                    fase_master = true;
                    ++ex_masters;
                }
                if (R->hunter) {
                    // The entry tick is not set yet; -1 stands in until the shared step after both
                    // branches fills it.
                    hunter = Hunter{true, k, R->i, -1};
                    armou = true;
                }
            }
        } else {
            ++ms_total;
            ms_maior_stake = std::max(ms_maior_stake, stake);
            lucro_op = win ? up2(stake * taxa) : -stake;
            st_lucro += lucro_op;
            // Starts from zero, so a run that never goes below its starting balance reports 0.
            ms_pior_saldo = std::min(ms_pior_saldo, st_lucro);
            if (win) {
                // Read before the reset below: after two losses the win is labelled 3ª.
                if (registrar) fase_txt = "WIN MASTER " + num(st_seqLoss + 1) + "ª";
                ++ms_w;
                st_seqLoss = 0;
                // A win closes the cycle: stake, debt and both loss counts return to their start,
                // and so does the phase, which is virtual again if there is a barrier.
                st_stake = g_stake;
                st_divida = 0.0;
                st_slaveLoss = 0;
                fase_master = !(barreira > 0);
                ++st_ciclos;
                hunter.ativo = false;
            } else {
                ++ms_l;
                ++st_seqLoss;
                if (registrar) fase_txt = "LOSS MASTER " + num(st_seqLoss);
                // Index that this entry will have in `entradas`, as it is appended further down.
                // Without recording there is no such index and `pior_idx` holds zeros.
                const int64_t n = registrar ? n_entradas : 0;
                if (st_seqLoss == 1) pior_cur = n;
                // Must come before the maximum is raised, or the comparison would fail every time.
                // Losses at entries 4, 5 and 6 give [4, 6]; a later run of equal length does not
                // replace it.
                if (st_seqLoss > st_maiorMaster) pior_idx = Json::array({pior_cur, n});
                st_maiorMaster = std::max(st_maiorMaster, st_seqLoss);
                // With stake 0.35 and factor 2, losses lead to about 0.70 and then 1.40. The
                // growth ends with a win.
                if (martingale) st_stake = up2(st_stake * g_fator);
                if (ajustavel) st_divida = up2(st_divida + stake);
                if (R->hunter) {
                    hunter = Hunter{true, k, R->i, -1};
                    armou = true;
                }
            }
        }

        if (registrar) {
            if (sem_res) fase_txt += " (sem tick)";
            if (via_hunter) fase_txt += " · HUNTER";
            // The columns are known by position alone, from the entry epoch to the settlement
            // epoch, so readers depend on this order. Virtual entries carry zero stake and zero
            // profit.
            Json reg = Json::array();
            reg.push_back(E);
            reg.push_back(M.sym);
            reg.push_back(R->nome);
            reg.push_back(R->contrato);
            reg.push_back(std::move(fase_txt));
            reg.push_back(arredondar(stake, 2));
            reg.push_back(win ? "WIN" : (sem_res ? "LOSS (sem tick na base)" : "LOSS"));
            reg.push_back(arredondar(lucro_op, 2));
            reg.push_back(arredondar(st_lucro, 2));
            reg.push_back(e_rix);
            entradas.push_back(std::move(reg));
            ++n_entradas;
        }

        // A re-entry starts on the settlement tick itself, or one tick later after a gap. `livre`
        // follows the same rule in epochs.
        if (armou) hunter.ix = sem_res ? rix + 1 : rix;
        livre = sem_res ? e_rix + 1 : e_rix;

        if (!virt && limites) {
            std::optional<std::string> motivo;
            // Checked after master trades only, take profit first. The stop by value and the stop
            // by sequence exclude each other through `stop_seq`; with sl = 10 the first fires at a
            // profit of -10 or lower.
            if (tp > 0 && st_lucro >= tp) {
                motivo = "TAKE PROFIT (" + texto_fixo(st_lucro, 2) + ")";
            } else if (!stop_seq && sl > 0 && st_lucro <= -sl) {
                motivo = "STOP LOSS por valor (" + texto_fixo(st_lucro, 2) + ")";
            } else if (stop_seq && seq_max > 0 && static_cast<double>(st_seqLoss) >= seq_max) {
                motivo = "STOP: " + num(st_seqLoss) + " LOSS seguidos na MASTER";
            }
            if (motivo) {
                parou = Json::object();
                parou["epoch"] = livre;
                parou["motivo"] = *motivo;
                break;
            }
        }
    }

    // ------------------------------------------------------------- summary
    int64_t ini_ep = std::numeric_limits<int64_t>::max(), fim_ep = std::numeric_limits<int64_t>::min();
    // The period comes from the ticks loaded, not from the limits asked for. `ativos` is not empty
    // here, so both start values are replaced.
    for (size_t k : ativos) {
        ini_ep = std::min(ini_ep, Ms[k].seg_e0.front());
        fim_ep = std::max(fim_ep, Ms[k].seg_ult.back());
    }

    // The ladder uses the lowest rate among the rules, which demands the largest stakes in the
    // adjustable mode.
    double tx_min = tx_reg.front().taxa;
    for (const Taxa& t : tx_reg)
        if (t.taxa < tx_min) tx_min = t.taxa;

    // Stakes needed to survive the longest losing run and place one more entry. With a longest run
    // of 2, a stake of 0.35 and factor 2 in martingale, the steps are about 0.35, 0.70 and 1.40,
    // and the bankroll is 2.45.
    Json escada = Json::array();
    double banca = 0.0, s_k = g_stake, div = 0.0;
    for (int64_t passo_l = 0; passo_l < st_maiorMaster + 1; ++passo_l) {
        double s;
        if (ajustavel) {
            // A line with rate 0 that made no master entry passes the replay but still ends the
            // run here.
            if (tx_min == 0.0) {
                throw Falha("divisão por zero: menor payout 0 na escada do modo AJUSTÁVEL AO LUCRO",
                            "ZeroDivisionError");
            }
            const double v = up2((div + g_lucro) / tx_min);
            s = v > MIN_STAKE ? v : MIN_STAKE;
        } else {
            s = s_k;
        }
        escada.push_back(s);
        banca = arredondar(banca + s, 2);
        div = up2(div + s);
        if (martingale) s_k = up2(s_k * g_fator);
    }

    auto duracao = [](const Regra& R) { return num(R.N) + R.un; };

    Json doc = Json::object();
    doc["bot"] = valor_ou_nulo(bot, "name");
    doc["caixa"] = valor_ou_nulo(cfg, "nome");
    doc["mercados"] = *mercados_j;
    doc["barreira"] = barreira;
    {
        Json g = Json::object();
        g["modo"] = modo;
        g["stake"] = g_stake;
        g["fator"] = g_fator;
        g["lucro"] = g_lucro;
        doc["gestao"] = std::move(g);
    }
    // Null tells the reader that limits were not applied, even if the box defines some.
    doc["limites"] = limites ? lim : Json(nullptr);
    // The table as received; the rates in use, defaults included, are under "payouts".
    doc["taxas"] = taxas;
    {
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
        doc["regras"] = std::move(rs);
    }
    {
        Json es = Json::array();
        for (const std::string& e : erros) es.push_back(e);
        doc["regras_ignoradas"] = std::move(es);
    }
    doc["periodo"] = Json::array({ini_ep, fim_ep});
    {
        Json v = Json::object();
        v["total"] = sv_total;
        v["w"] = sv_w;
        v["l"] = sv_l;
        v["maiorSeq"] = sv_maiorSeq;
        doc["virtual"] = std::move(v);
    }
    {
        Json m = Json::object();
        m["total"] = ms_total;
        m["w"] = ms_w;
        m["l"] = ms_l;
        m["sem_resultado"] = ms_sem;
        m["maior_stake"] = ms_maior_stake;
        m["pior_saldo"] = ms_pior_saldo;
        doc["master"] = std::move(m);
    }
    {
        Json s = Json::object();
        s["stake"] = st_stake;
        s["divida"] = st_divida;
        s["seqLoss"] = st_seqLoss;
        s["slaveLoss"] = st_slaveLoss;
        s["fase"] = fase_master ? "MASTER" : "SLAVE";
        s["lucro"] = st_lucro;
        s["seqTotal"] = st_seqTotal;
        s["maiorTotal"] = st_maiorTotal;
        s["maiorMaster"] = st_maiorMaster;
        s["ciclos"] = st_ciclos;
        doc["estado"] = std::move(s);
    }
    {
        Json x = Json::object();
        x["empates"] = ex_empates;
        Json exs = Json::array();
        for (const Empate& em : exemplos) {
            Json e = Json::object();
            e["epoch"] = em.epoch;
            Json syms = Json::array();
            for (size_t kk : em.ks) syms.push_back(Ms[kk].sym);
            e["mercados"] = std::move(syms);
            e["entrou"] = Ms[em.ks.front()].sym;
            exs.push_back(std::move(e));
        }
        x["exemplos_empate"] = std::move(exs);
        x["masters"] = ex_masters;
        x["barreira_zerada"] = ex_zerada;
        x["desalinhamentos"] = ex_desal;
        x["virtuais_descartadas"] = ex_descartadas;
        x["aberta_no_fim"] = aberta_no_fim;
        x["parou"] = parou;
        Json pm = Json::object();
        // Each value is [settled trades, wins], over both phases and without the dropped virtual
        // trades.
        for (size_t j = 0; j < pm_sym.size(); ++j) pm[pm_sym[j]] = Json::array({pm_val[j].first, pm_val[j].second});
        x["por_mercado"] = std::move(pm);
        x["pior_idx"] = pior_idx;
        x["maior_banca"] = banca;
        x["escada"] = std::move(escada);
        Json pay = Json::object();
        for (size_t j = 0; j < regras.size(); ++j) {
            const Regra& R = regras[j];
            Json p = Json::object();
            p["contrato"] = R.contrato;
            p["duracao"] = duracao(R);
            p["taxa"] = tx_reg[j].taxa;
            p["real"] = tx_reg[j].real;
            // Keyed by name, so lines with equal names would share one slot and the last would
            // remain.
            pay[R.nome] = std::move(p);
        }
        x["payouts"] = std::move(pay);
        doc["extra"] = std::move(x);
    }
    doc["entradas"] = std::move(entradas);
    // Covers the whole call, market loading included, in seconds with one decimal.
    doc["segundos"] = arredondar(agora_segundos() - t0, 1);
    return doc;
}

}  // namespace davu
