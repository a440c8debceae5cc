// simular in four phases: the inputs (rule lines, payouts, the box's numbers),
// the markets with their trigger tables, the replay over the state records that
// the result document reports, and the summary that builds the document.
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "comum/arquivos.h"
#include "comum/datas.h"
#include "comum/erros.h"
#include "comum/memoria.h"
#include "comum/numeros.h"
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

void log_padrao(const std::string& linha) {
    std::string s = texto_para_saida(linha);
    s.push_back('\n');
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

namespace {

constexpr int64_t LINHA_MAX = std::numeric_limits<int16_t>::max();
constexpr size_t EXEMPLOS_EMPATE_MAX = 20;

std::string num(int64_t n) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, n);
    return std::string(b, r.ptr);
}

std::string letra(int64_t i) {
    std::string s;
    acrescentar_utf8(s, static_cast<char32_t>(65 + i));
    return s;
}

const Json* membro(const Json& obj, const char* chave) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(chave);
    return it == obj.end() ? nullptr : &*it;
}

Json valor_ou_nulo(const Json& obj, const char* chave) {
    const Json* v = membro(obj, chave);
    return v ? *v : Json(nullptr);
}

bool eh_texto(const Json& v, std::string_view s) { return v.is_string() && v.get_ref<const std::string&>() == s; }

// ============================================================== the inputs

// A record of the box that may be absent, null or empty (all read as {}).
Json registro_da_caixa(const Json& cfg, const char* chave) {
    const Json* v = membro(cfg, chave);
    if (!v || falso(*v)) return Json::object();
    if (!v->is_object()) throw Falha(std::string("caixa: \"") + chave + "\" não é um objeto", TipoErro::valor);
    return *v;
}

// A payout value that counts as true, read as a number the way a float
// conversion would: numbers, flags and numeric texts; anything else fails.
double taxa_de(const Json& v, const std::string& chave) {
    const double a = js_num(v, 1.0), b = js_num(v, 2.0);
    if (a == 1.0 && b == 2.0) {
        throw Falha("taxa de payout inválida em \"" + chave + "\": " + texto_valor(v), TipoErro::valor);
    }
    return a;
}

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

// Compiles the active rows; a row the compiler refuses is listed and skipped.
void ler_regras(const Json& bot, Insumos& in) {
    if (!bot.is_object()) throw Falha("o bot não é um objeto", TipoErro::valor);
    const Json* rows = membro(bot, "rows");
    if (rows && !falso(*rows)) {
        if (!rows->is_array()) throw Falha("bot: \"rows\" não é uma lista", TipoErro::valor);
        for (size_t n = 0; n < rows->size(); ++n) {
            const Json& row = (*rows)[n];
            const int64_t i = static_cast<int64_t>(n);
            if (!row.is_object()) throw Falha("PADRÃO " + letra(i) + ": a linha não é um objeto", TipoErro::valor);
            const Json* ativo = membro(row, "active");
            if (ativo && ativo->is_boolean() && !ativo->get<bool>()) continue;
            const std::string label = texto_valor(valor_ou_nulo(row, "contract_label"));
            if (!ANALISAVEIS.contains(label)) {
                throw Falha("PADRÃO " + letra(i) + ": " + label +
                                " ainda não pode ser analisado no VALIDADOR (só dígitos, CALL/PUT e ONLY UP/DOWN)",
                            TipoErro::valor);
            }
            try {
                in.regras.emplace_back(i, row);
            } catch (const ErroMensagem& e) {
                in.erros.push_back("PADRÃO " + letra(i) + ": " + e.mensagem() + " (linha ignorada, como no app)");
                continue;
            }
            // The trigger table holds row indexes in 16 bits.
            if (i > LINHA_MAX) {
                throw Falha("PADRÃO " + letra(i) + ": o VALIDADOR analisa no máximo " + num(LINHA_MAX + 1) +
                                " linhas por bot",
                            TipoErro::valor);
            }
        }
    }
    if (in.regras.empty()) throw Falha("o bot não tem nenhuma linha válida e ativa", TipoErro::valor);
}

// Each line's rate: under its payout key, else its bare label; a false value
// (or none) gives the estimate.
void ler_taxas(Insumos& in) {
    if (!in.taxas.is_object()) throw Falha("a tabela de payouts não é um objeto", TipoErro::valor);
    in.tx_reg.reserve(in.regras.size());
    for (const Regra& R : in.regras) {
        const Json* v = membro(in.taxas, R.chave_taxa.c_str());
        std::string chave = R.chave_taxa;
        if (!v) {
            v = membro(in.taxas, R.label.c_str());
            chave = R.label;
        }
        if (v && verdadeiro(*v)) in.tx_reg.push_back({taxa_de(*v, chave), true});
        else in.tx_reg.push_back({taxa_padrao(R), false});
    }
}

// The box's symbols, each one of the ten, in the box's order.
void ler_mercados(const Json& cfg, Insumos& in) {
    if (!cfg.is_object()) throw Falha("a caixa não é um objeto", TipoErro::valor);
    const Json* mercados = membro(cfg, "mercados");
    if (!mercados) throw Falha("a caixa não tem \"mercados\"", TipoErro::valor);
    if (!mercados->is_array()) throw Falha("caixa: \"mercados\" não é uma lista", TipoErro::valor);
    for (const Json& s : *mercados) {
        if (!s.is_string() || !eh_mercado(s.get_ref<const std::string&>())) {
            throw Falha("mercado " + texto_valor(s) + " não está entre os 10 do app", TipoErro::valor);
        }
        in.mercados.push_back(s.get<std::string>());
    }
    in.mercados_doc = *mercados;
}

int64_t ler_barreira(const Json& cfg) {
    const Json bj = valor_ou_nulo(cfg, "barreira");
    const double b = js_num(bj, 0.0);
    if (!cabe_int64(b)) {
        throw Falha("barreira inválida: " + texto_valor(bj), TipoErro::valor);
    }
    return static_cast<int64_t>(std::trunc(b));
}

Gestao ler_gestao(const Json& cfg) {
    const Json g = registro_da_caixa(cfg, "gestao");
    Gestao r;
    r.modo = g.contains("modo") ? g["modo"] : Json("FIXO");
    r.stake = js_num(valor_ou_nulo(g, "stake"), 0.35);
    r.fator = js_num(valor_ou_nulo(g, "fator"), 1.0);
    r.lucro = js_num(valor_ou_nulo(g, "lucro"), 0.0);
    r.martingale = eh_texto(r.modo, "MARTINGALE");
    r.ajustavel = eh_texto(r.modo, "AJUSTÁVEL AO LUCRO");
    return r;
}

// Read whatever the limits switch says; the replay decides whether to apply them.
Limites ler_limites(const Json& cfg) {
    Limites r;
    r.lim = registro_da_caixa(cfg, "limites");
    r.tp = js_num(valor_ou_nulo(r.lim, "tp"), 0.0);
    r.sl = js_num(valor_ou_nulo(r.lim, "sl"), 0.0);
    r.seq_max = js_num(valor_ou_nulo(r.lim, "seq"), 0.0);
    const Json stop_modo = r.lim.contains("stopModo") ? r.lim["stopModo"] : Json("VALOR");
    r.stop_seq = eh_texto(stop_modo, "SEQUÊNCIA");
    r.teto = js_num(valor_ou_nulo(r.lim, "stakeMax"), 0.0);
    return r;
}

// In the order in which a run that cannot be made is refused.
Insumos ler_insumos(const Json& bot, const Json& cfg, const Json& taxas) {
    Insumos in;
    in.taxas = falso(taxas) ? Json::object() : taxas;
    ler_regras(bot, in);
    ler_taxas(in);
    ler_mercados(cfg, in);
    in.barreira = ler_barreira(cfg);
    in.gestao = ler_gestao(cfg);
    in.limites = ler_limites(cfg);
    return in;
}

// The stake whose win at `taxa` repays `divida` and brings `lucro`, rounded up
// to cents and never below MIN_STAKE. `sem_payout` words the failure of a zero rate.
template <class Mensagem>
double stake_ajustavel(double divida, double lucro, double taxa, Mensagem&& sem_payout) {
    if (taxa == 0.0) throw Falha(sem_payout(), TipoErro::divisao_zero);
    const double v = up2((divida + lucro) / taxa);
    return v > MIN_STAKE ? v : MIN_STAKE;
}

// ======================================================= the markets

// Per tick: which rule line owns the tick's trigger, as its position in the
// rule list plus one (0: no trigger). The low byte always, the high byte only
// for bots with more than 255 lines; the line that comes first in the bot owns
// a tick that several lines trigger.
struct TabelaGatilhos {
    std::vector<uint8_t> lo, hi;
    int64_t codigo(size_t t) const { return hi.empty() ? lo[t] : (lo[t] | (int64_t{hi[t]} << 8)); }
};

// The masks a line's triggers are made in, kept from line to line and market to market.
struct MascarasDaTabela {
    MascaraGatilhos ok, rascunho;
};

// A market's trigger table into `gat`, whose arrays are reused from market to market.
// t[i] = c where m[i] (0 or 1) is set, without a branch; the first line
// written (`primeira`) sets every byte.
void escrever_onde(uint8_t* __restrict t, const uint8_t* __restrict m, size_t n, uint8_t c, bool primeira) {
    if (primeira)
        for (size_t i = 0; i < n; ++i) t[i] = static_cast<uint8_t>(c & static_cast<uint8_t>(-m[i]));
    else
        for (size_t i = 0; i < n; ++i) t[i] = static_cast<uint8_t>(t[i] ^ ((t[i] ^ c) & static_cast<uint8_t>(-m[i])));
}

void tabela_gatilhos(const Mercado& M, const std::vector<Regra>& regras, TabelaGatilhos& gat, MascarasDaTabela& mt) {
    const size_t n = static_cast<size_t>(M.T);
    gat.lo.resize(n);
    if (regras.size() > 255) gat.hi.resize(n);
    else gat.hi.clear();
    for (size_t p = regras.size(); p-- > 0;) {
        const bool primeira = p + 1 == regras.size();
        gatilhos_regra(M, regras[p], mt.ok, mt.rascunho);
        escrever_onde(gat.lo.data(), mt.ok.data(), n, static_cast<uint8_t>((p + 1) & 0xFF), primeira);
        if (!gat.hi.empty())
            escrever_onde(gat.hi.data(), mt.ok.data(), n, static_cast<uint8_t>((p + 1) >> 8), primeira);
    }
}

// Bit i set where byte i of the 64 at p is not zero.
inline uint64_t bits_nao_zero(const uint8_t* p) {
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    uint64_t r = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        r |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(v, z)))) << (16 * i);
    }
    return r;
#else
    uint64_t r = 0;
    for (int i = 0; i < 64; ++i) r |= static_cast<uint64_t>(p[i] != 0) << i;
    return r;
#endif
}

// The n bytes at p packed into bits, 64 to a word, into out ((n + 63) / 64 words).
void empacotar(const uint8_t* p, size_t n, uint64_t* out) {
    const size_t cheias = n / 64;
    for (size_t w = 0; w < cheias; ++w) out[w] = bits_nao_zero(p + 64 * w);
    if (n % 64) {
        uint64_t x = 0;
        for (size_t t = cheias * 64; t < n; ++t) x |= static_cast<uint64_t>(p[t] != 0) << (t - cheias * 64);
        out[cheias] = x;
    }
}

bool bit(const std::vector<uint64_t>& b, size_t i) { return (b[i >> 6] >> (i & 63)) & 1; }

// The set bits of x in a few whole-word steps: the plain x86-64 form has no
// population-count instruction, and std::popcount there calls a table routine.
inline int contar_bits(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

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
    int64_t primeiro_em_perto(int64_t ep, size_t& s) const {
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

// Settlement's view while a market is built: the replay form's readings and
// epochs, the full market's digits and prices.
struct VistaConstrucao {
    const MercadoSim& m;
    const Mercado& M;
    int64_t total() const { return m.T; }
    int64_t epoch(int64_t t) const { return m.epoch(t); }
    int64_t fim_leitura(int64_t t) const { return m.fim_leitura(t); }
    int64_t contar_ate(int64_t ep) const { return m.contar_ate(ep); }
    int digito(int64_t t) const { return M.d[static_cast<size_t>(t)]; }
    int64_t preco(int64_t t) const { return M.pi[static_cast<size_t>(t)]; }
};

// Whether an entry of contract c on tick t, in the reading ending at f, settles and wins.
bool vence_tick(const VistaConstrucao& v, const ContratoLiq& c, int64_t t, int64_t f) {
    if (c.seg != 0) {
        const Liquidacao l = posicoes_em(v, c, t);
        return l.estado == EstadoLiq::ok && vence_em(v, c, *l.ent, *l.sai);
    }
    const int64_t sai = c.de_digito ? t + c.N : t + c.N + 1;
    return sai <= f && sai > t && vence_em(v, c, t + 1, sai);
}

// bits |= vence(t) for every t in [a, b], a word at a time.
template <class F>
void marcar(std::vector<uint64_t>& bits, int64_t a, int64_t b, F&& vence) {
    int64_t t = a;
    while (t <= b) {
        const size_t w = static_cast<size_t>(t) >> 6;
        const int64_t fim = std::min<int64_t>(b, static_cast<int64_t>(w << 6) + 63);
        uint64_t x = 0;
        for (; t <= fim; ++t) x |= static_cast<uint64_t>(vence(t)) << (t & 63);
        bits[w] |= x;
    }
}

// u[t] = win of an entry on tick t, for t in [a, b]: whole-array passes.
template <class F>
void vence_em_bytes(uint8_t* __restrict u, int64_t a, int64_t b, F&& vence) {
    for (int64_t t = a; t <= b; ++t) u[t] = vence(t);
}

// The win bit of every tick for contract c (ticks whose entry does not settle: 0).
// Tick durations go through one byte per tick (`rascunho`), then are packed.
std::vector<uint64_t> vitorias(const VistaConstrucao& v, const ContratoLiq& c, MascaraGatilhos& rascunho) {
    using T = ContratoLiq::Tipo;
    const MercadoSim& m = v.m;
    std::vector<uint64_t> bits((static_cast<size_t>(m.T) + 63) / 64, 0);
    const int8_t* __restrict d = v.M.d.data();
    const int64_t* __restrict pi = v.M.pi.data();
    const int64_t k = c.de_digito ? c.N : c.N + 1;  // exit tick - entry's tick, tick durations
    if (c.seg != 0 || c.tipo == T::only_up || c.tipo == T::only_down) {
        for (size_t s = 0; s < m.seg_ini.size(); ++s) {
            const int64_t a = m.seg_ini[s], f = s + 1 < m.seg_ini.size() ? m.seg_ini[s + 1] - 1 : m.T - 1;
            marcar(bits, a, f, [&](int64_t t) { return vence_tick(v, c, t, f); });
        }
        return bits;
    }
    if (k < 1) return bits;
    rascunho.resize(static_cast<size_t>(m.T));
    uint8_t* u = rascunho.data();
    const int8_t dd = static_cast<int8_t>(c.dd);
    for (size_t s = 0; s < m.seg_ini.size(); ++s) {
        const int64_t a = m.seg_ini[s], f = s + 1 < m.seg_ini.size() ? m.seg_ini[s + 1] - 1 : m.T - 1;
        const int64_t b = f - k;  // last tick whose exit lies in the reading
        std::fill(u + std::max(a, b + 1), u + f + 1, uint8_t{0});
        switch (c.tipo) {
            case T::odd: vence_em_bytes(u, a, b, [&](int64_t t) { return (d[t + k] & 1) == 1; }); break;
            case T::even: vence_em_bytes(u, a, b, [&](int64_t t) { return (d[t + k] & 1) == 0; }); break;
            case T::under: vence_em_bytes(u, a, b, [&](int64_t t) { return d[t + k] < dd; }); break;
            case T::over: vence_em_bytes(u, a, b, [&](int64_t t) { return d[t + k] > dd; }); break;
            case T::match: vence_em_bytes(u, a, b, [&](int64_t t) { return d[t + k] == dd; }); break;
            case T::difere: vence_em_bytes(u, a, b, [&](int64_t t) { return d[t + k] != dd; }); break;
            case T::call: vence_em_bytes(u, a, b, [&](int64_t t) { return pi[t + k] > pi[t + 1]; }); break;
            case T::put: vence_em_bytes(u, a, b, [&](int64_t t) { return pi[t + k] < pi[t + 1]; }); break;
            default: vence_em_bytes(u, a, b, [](int64_t) { return false; }); break;
        }
    }
    empacotar(u, static_cast<size_t>(m.T), bits.data());
    return bits;
}

bool mesmo_contrato(const ContratoLiq& a, const ContratoLiq& b) {
    return a.tipo == b.tipo && a.N == b.N && a.seg == b.seg && a.dd == b.dd;
}

// Up to this many distinct contracts, a bit per tick for each is worked out
// while the market is built; beyond, a hunter's re-entries settle on digits and
// prices kept for the replay, and the triggers' results are worked out one by one.
constexpr size_t CONTRATOS_MAX = 8;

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

Liquidacoes liquidacoes(const std::vector<Regra>& regras) {
    Liquidacoes r;
    for (size_t p = 0; p < regras.size(); ++p) {
        r.contratos.push_back(contrato_liq(regras[p]));
        const ContratoLiq& c = r.contratos.back();
        size_t j = 0;
        while (j < r.representante.size() && !mesmo_contrato(r.contratos[r.representante[j]], c)) ++j;
        if (j == r.representante.size()) {
            r.representante.push_back(p);
            r.de_hunter.push_back(false);
        }
        r.fatia.push_back(static_cast<int>(j));
        if (regras[p].hunter) {
            r.de_hunter[j] = true;
            (c.de_digito ? r.com_digitos : r.com_precos) = true;
        }
    }
    const size_t nh = static_cast<size_t>(std::count(r.de_hunter.begin(), r.de_hunter.end(), true));
    r.todas = r.representante.size() <= CONTRATOS_MAX;
    r.valores = nh > CONTRATOS_MAX;
    r.fatia_hunter.assign(r.representante.size(), -1);
    int h = 0;
    for (size_t j = 0; j < r.representante.size(); ++j)
        if (r.de_hunter[j] && !r.valores) r.fatia_hunter[j] = h++;
    return r;
}

// Builds the replay form of a market whose trigger table is made.
// The triggered ticks as a two-level bitset, with the count of triggers before
// each word.
void marcar_gatilhos(MercadoSim& m, const TabelaGatilhos& gat) {
    const size_t T = static_cast<size_t>(m.T);
    const size_t nw = (T + 63) / 64;
    m.b0.assign(nw, 0);
    empacotar(gat.lo.data(), T, m.b0.data());
    if (!gat.hi.empty()) {
        std::vector<uint64_t> alto(nw);
        empacotar(gat.hi.data(), T, alto.data());
        for (size_t w = 0; w < nw; ++w) m.b0[w] |= alto[w];
    }
    m.b1.assign((nw + 63) / 64, 0);
    m.antes.resize(nw);
    for (size_t w = 0; w < nw; ++w) {
        m.antes[w] = static_cast<uint32_t>(m.n_gatilhos);
        m.n_gatilhos += contar_bits(m.b0[w]);
        m.b1[w >> 6] |= static_cast<uint64_t>(m.b0[w] != 0) << (w & 63);
    }
}

// The codes of the triggered ticks, in tick order.
void codigos_dos_gatilhos(MercadoSim& m, const TabelaGatilhos& gat) {
    const size_t ng = static_cast<size_t>(m.n_gatilhos);
    const bool alto = !gat.hi.empty();
    m.cod_lo.resize(ng);
    if (alto) m.cod_hi.resize(ng);
    size_t o = 0;
    for (size_t w = 0; w < m.b0.size(); ++w)
        for (uint64_t x = m.b0[w]; x; x &= x - 1, ++o) {
            const size_t t = (w << 6) + static_cast<size_t>(std::countr_zero(x));
            m.cod_lo[o] = gat.lo[t];
            if (alto) m.cod_hi[o] = gat.hi[t];
        }
}

// The results: each contract's bits, then the owning line's at each trigger;
// the hunter contracts keep theirs for every tick.
void resultados(MercadoSim& m, const Mercado& M, const TabelaGatilhos& gat, const Liquidacoes& lq,
                MascaraGatilhos& rascunho) {
    const bool alto = !gat.hi.empty();
    const size_t nw = m.b0.size();
    const size_t ng = static_cast<size_t>(m.n_gatilhos);
    size_t o = 0;
    const VistaConstrucao v{m, M};
    const size_t nf = lq.representante.size();
    std::vector<std::vector<uint64_t>> vit(nf);
    for (size_t j = 0; j < nf; ++j)
        if (lq.todas || lq.fatia_hunter[j] >= 0) vit[j] = vitorias(v, lq.contratos[lq.representante[j]], rascunho);
    m.vence_gat.assign((ng + 63) / 64, 0);
    if (lq.todas) {
        // Slot of each code (0: no trigger).
        std::vector<uint8_t> fatia_de(lq.contratos.size() + 1, 0);
        for (size_t p = 0; p < lq.contratos.size(); ++p) fatia_de[p + 1] = static_cast<uint8_t>(lq.fatia[p] + 1);
        uint64_t palavras[CONTRATOS_MAX + 1] = {};
        for (size_t w = 0; w < nw; ++w) {
            if (!m.b0[w]) continue;
            for (size_t j = 0; j < nf; ++j) palavras[j + 1] = vit[j][w];
            for (uint64_t b = m.b0[w]; b; b &= b - 1, ++o) {
                const int i = std::countr_zero(b);
                const size_t t = (w << 6) + static_cast<size_t>(i);
                const size_t cod = alto ? (gat.lo[t] | (size_t{gat.hi[t]} << 8)) : gat.lo[t];
                m.vence_gat[o >> 6] |= ((palavras[fatia_de[cod]] >> i) & 1) << (o & 63);
            }
        }
    } else {
        size_t s = 0;
        for (size_t w = 0; w < nw; ++w) {
            for (uint64_t x = m.b0[w]; x; x &= x - 1, ++o) {
                const size_t t = (w << 6) + static_cast<size_t>(std::countr_zero(x));
                while (static_cast<int64_t>(t) > M.seg_fim[s]) ++s;
                const ContratoLiq& c = lq.contratos[static_cast<size_t>(gat.codigo(t) - 1)];
                m.vence_gat[o >> 6] |= static_cast<uint64_t>(vence_tick(v, c, static_cast<int64_t>(t), M.seg_fim[s]))
                                       << (o & 63);
            }
        }
    }
    for (size_t j = 0; j < nf; ++j)
        if (lq.fatia_hunter[j] >= 0) m.vence_todos.push_back(std::move(vit[j]));
}

MercadoSim compactar(const Mercado& M, const TabelaGatilhos& gat, const Liquidacoes& lq, MascaraGatilhos& rascunho) {
    MercadoSim m;
    m.sym = M.sym;
    m.T = M.T;
    m.passo = passo(M.sym);
    m.seg_ini = M.seg_ini;
    m.seg_e0 = M.seg_e0;
    m.seg_ult = M.seg_ult;
    m.buracos = M.buracos;
    if (static_cast<uint64_t>(M.T) > std::numeric_limits<uint32_t>::max()) {
        throw Falha("mercado " + M.sym + " com ticks demais para o VALIDADOR: " + num(M.T), TipoErro::valor);
    }
    marcar_gatilhos(m, gat);
    codigos_dos_gatilhos(m, gat);
    resultados(m, M, gat, lq, rascunho);
    if (lq.valores && lq.com_digitos) m.d = M.d;
    if (lq.valores && lq.com_precos) m.pi = M.pi;
    return m;
}

// The trigger epochs of all the box's markets merged in time order: each
// epoch that holds a trigger once, with the markets (bit k: position k in the
// box) that have one there, and what the replay reads of the trigger of the
// first of them: its line, whether that line's contract wins there, and
// whether it is the first tick at that epoch. Walked forward by the replay,
// which never goes back in time. Made for boxes of up to 16 markets and
// bots of up to 16383 lines.
struct LinhaDoTempo {
    static constexpr uint16_t LINHA = 0x3FFF, VENCE = 0x4000, PRIMEIRO = 0x8000;
    int64_t primeiro = 0;
    std::vector<uint8_t> passos;     // from the previous epoch, 7 bits a byte, low bits first
    std::vector<uint16_t> mercados;  // by epoch
    std::vector<uint16_t> gatilhos;  // by epoch: line position + 1, VENCE, PRIMEIRO
    bool feita = false;
};

// A market's triggered ticks one after another, with their epochs, marked
// into the windows of the timeline.
class GatilhosEmOrdem {
public:
    explicit GatilhosEmOrdem(const MercadoSim& m) : m_(m), x_(m.b0.empty() ? 0 : m.b0[0]) {
        prox_ = m.seg_ini.size() > 1 ? m.seg_ini[1] : m.T;
        ir();
    }
    bool fim() const { return t_ >= m_.T; }
    int64_t epoch() const { return ep_; }

    // Marks the triggers of the window of `janela` seconds from w0: the
    // market's bit, and for a second that no market before it marked, what
    // the replay reads of its trigger there.
    void marcar(int64_t w0, uint64_t janela, uint16_t bit_k, uint16_t* __restrict marcas,
                uint16_t* __restrict gatilhos, uint64_t* __restrict tocadas) {
        // The walk in locals: stores through the marks cannot alias them.
        const MercadoSim& m = m_;
        const bool alto = !m.cod_hi.empty();
        const uint64_t* b0 = m.b0.data();
        const size_t nw = m.b0.size(), ns = m.seg_ini.size();
        const int64_t T = m.T, passo = m.passo;
        size_t w = w_, s = s_;
        uint64_t x = x_;
        int64_t t = t_, ep = ep_, o = o_, prox = prox_;
        while (t < T) {
            const uint64_t d = static_cast<uint64_t>(ep) - static_cast<uint64_t>(w0);
            if (d >= janela) break;
            if (!marcas[d]) {
                const auto oo = static_cast<size_t>(o);
                const uint16_t cod = alto ? static_cast<uint16_t>(m.cod_lo[oo] | (m.cod_hi[oo] << 8)) : m.cod_lo[oo];
                const bool primeiro = !(t == m.seg_ini[s] && s > 0 && m.seg_ult[s - 1] >= ep);
                gatilhos[d] = static_cast<uint16_t>(cod | (bit(m.vence_gat, oo) ? LinhaDoTempo::VENCE : 0) |
                                                    (primeiro ? LinhaDoTempo::PRIMEIRO : 0));
            }
            marcas[d] |= bit_k;
            tocadas[d >> 6] |= uint64_t{1} << (d & 63);
            ++o;
            while (!x) {
                if (++w >= nw) break;
                x = b0[w];
            }
            if (!x) {
                t = T;
                break;
            }
            t = static_cast<int64_t>((w << 6) + static_cast<size_t>(std::countr_zero(x)));
            x &= x - 1;
            if (t >= prox) {
                while (s + 1 < ns && m.seg_ini[s + 1] <= t) ++s;
                prox = s + 1 < ns ? m.seg_ini[s + 1] : T;
            }
            ep = m.seg_e0[s] + (t - m.seg_ini[s]) * passo;
        }
        w_ = w;
        s_ = s;
        x_ = x;
        t_ = t;
        ep_ = ep;
        o_ = o;
        prox_ = prox;
    }

private:
    // The next set bit of the bitset, word after word, and its epoch.
    void ir() {
        while (!x_) {
            if (++w_ >= m_.b0.size()) {
                t_ = m_.T;
                return;
            }
            x_ = m_.b0[w_];
        }
        t_ = static_cast<int64_t>((w_ << 6) + static_cast<size_t>(std::countr_zero(x_)));
        x_ &= x_ - 1;
        if (t_ >= prox_) {
            while (s_ + 1 < m_.seg_ini.size() && m_.seg_ini[s_ + 1] <= t_) ++s_;
            prox_ = s_ + 1 < m_.seg_ini.size() ? m_.seg_ini[s_ + 1] : m_.T;
        }
        ep_ = m_.seg_e0[s_] + (t_ - m_.seg_ini[s_]) * m_.passo;
    }
    const MercadoSim& m_;
    size_t w_ = 0;
    uint64_t x_;
    int64_t t_ = 0, ep_ = 0, o_ = 0, prox_ = 0;
    size_t s_ = 0;
};

LinhaDoTempo linha_do_tempo(const std::vector<MercadoSim>& Ms, const std::vector<size_t>& ativos, size_t n_regras) {
    LinhaDoTempo r;
    if (ativos.empty() || Ms.size() > 16 || n_regras > LinhaDoTempo::LINHA) return r;
    std::vector<GatilhosEmOrdem> its;
    std::vector<uint16_t> bit_de;
    size_t n_gatilhos = 0;
    for (size_t k : ativos) {
        its.emplace_back(Ms[k]);
        bit_de.push_back(static_cast<uint16_t>(1u << k));
        n_gatilhos += static_cast<size_t>(Ms[k].n_gatilhos);
    }
    // Room for every trigger: what distinct epochs leave unused is never touched.
    r.passos.reserve(n_gatilhos + 16);
    r.mercados.reserve(n_gatilhos);
    r.gatilhos.reserve(n_gatilhos);
    pedir_paginas_grandes(r.passos.data(), r.passos.capacity());
    pedir_paginas_grandes(r.mercados.data(), r.mercados.capacity() * sizeof(uint16_t));
    pedir_paginas_grandes(r.gatilhos.data(), r.gatilhos.capacity() * sizeof(uint16_t));
    // A window of seconds at a time: the markets' triggers marked in it, then
    // its marked seconds written out in order.
    constexpr uint64_t JANELA = 4096;
    std::vector<uint16_t> marcas(JANELA, 0), gatilhos(JANELA);
    uint64_t tocadas[JANELA / 64];
    int64_t anterior = 0;
    bool primeiro = true;
    for (;;) {
        bool algum = false;
        int64_t w0 = 0;
        for (const auto& it : its)
            if (!it.fim() && (!algum || it.epoch() < w0)) {
                w0 = it.epoch();
                algum = true;
            }
        if (!algum) break;
        std::fill(std::begin(tocadas), std::end(tocadas), 0);
        for (size_t j = 0; j < its.size(); ++j)
            its[j].marcar(w0, JANELA, bit_de[j], marcas.data(), gatilhos.data(), tocadas);
        for (size_t g = 0; g < JANELA / 64; ++g)
            for (uint64_t x = tocadas[g]; x; x &= x - 1) {
                const size_t d = (g << 6) + static_cast<size_t>(std::countr_zero(x));
                const int64_t ep = static_cast<int64_t>(static_cast<uint64_t>(w0) + d);
                if (primeiro) {
                    r.primeiro = ep;
                    anterior = ep;
                    primeiro = false;
                }
                uint64_t passo_ep = static_cast<uint64_t>(ep) - static_cast<uint64_t>(anterior);
                anterior = ep;
                do {
                    const auto b = static_cast<uint8_t>(passo_ep & 0x7F);
                    passo_ep >>= 7;
                    r.passos.push_back(passo_ep ? static_cast<uint8_t>(b | 0x80) : b);
                } while (passo_ep);
                r.mercados.push_back(marcas[d]);
                r.gatilhos.push_back(gatilhos[d]);
                marcas[d] = 0;
            }
    }
    r.feita = true;
    return r;
}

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
// its trigger table, then only its replay form is kept.
Mercados carregar_mercados(const std::filesystem::path& base, const Insumos& in, std::optional<int64_t> ini,
                           std::optional<int64_t> fim, const FuncaoLog& log) {
    Mercados r;
    r.liq = liquidacoes(in.regras);
    r.Ms.reserve(in.mercados.size());
    // Only the timer reads the epochs of every tick.
    bool com_epocas = false;
    for (const Regra& R : in.regras)
        for (const Json& c : R.conds) com_epocas = com_epocas || (c.contains("kind") && eh_texto(c["kind"], "TIMER"));
    {
        Mercado M;
        LeitorDvt leitor;
        TabelaGatilhos gat;
        MascarasDaTabela mt;
        // The arrays sized once for the largest market. Only a hint: a file
        // whose header cannot be read fails below, in its turn, and so does one
        // whose count the blocks do not hold.
        size_t maior = 0;
        for (const std::string& s : in.mercados) {
            try {
                if (!simbolo_de_arquivo(s)) continue;
                const Json cab = ler_cabecalho(texto_caminho(base / (s + ".dvt"))).cab;
                const auto it = cab.find("n");
                if (it != cab.end() && it->is_number_unsigned()) maior = std::max(maior, it->get<size_t>());
            } catch (const std::exception&) {
            }
        }
        try {
            M.reservar(maior, com_epocas);
        } catch (const std::exception&) {  // bad_alloc, length_error: the loads fail or fit on their own
        }
        for (const std::string& s : in.mercados) {
            M.carregar(s, base, ini, fim, leitor, com_epocas);
            if (M.T == 0) {
                log("  " + s + ": sem ticks no período");
                MercadoSim vazio;
                vazio.sym = s;
                r.Ms.push_back(std::move(vazio));
                continue;
            }
            tabela_gatilhos(M, in.regras, gat, mt);
            MercadoSim m = compactar(M, gat, r.liq, mt.rascunho);
            log("  " + s + ": " + com_milhares(m.T, '.') + " ticks · " + com_milhares(m.n_gatilhos, '.') +
                " ticks com gatilho · " + num(static_cast<int64_t>(m.buracos.size())) + " buraco(s)");
            r.Ms.push_back(std::move(m));
        }
    }

    for (size_t k = 0; k < r.Ms.size(); ++k)
        if (r.Ms[k].T > 0) r.ativos.push_back(k);
    if (r.ativos.empty()) throw Falha("nenhum tick no período escolhido", TipoErro::valor);

    for (size_t k : r.ativos) r.gep.insert(r.gep.end(), r.Ms[k].buracos.begin(), r.Ms[k].buracos.end());
    std::sort(r.gep.begin(), r.gep.end());
    for (size_t k : r.ativos) std::vector<int64_t>().swap(r.Ms[k].buracos);
    r.linha = linha_do_tempo(r.Ms, r.ativos, in.regras.size());
    return r;
}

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
    size_t rp = 0;   // its position
    int64_t ix = 0;  // -1 while armed in the current step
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

// Walks the triggers of all markets in time order, one open entry at a time.
class Reproducao {
    const Insumos& in_;
    const Gestao& g_;
    const Limites& l_;
    const Mercados& mk_;
    const OpcoesSimulacao& op_;
    const int64_t barreira_;

public:
    Reproducao(const Insumos& in, const Mercados& mk, int64_t barreira, const OpcoesSimulacao& op)
        : in_(in), g_(in.gestao), l_(in.limites), mk_(mk), op_(op), barreira_(barreira), ex(mk.Ms) {
        st.stake = g_.stake;
        st.master = !(barreira > 0);
        const size_t n = mk.Ms.size();
        ultimo_.assign(n, -1);
        cand_.assign(n, -1);
        cand_ep_.assign(n, 0);
        cand_livre_.assign(n, 0);
        cand_ok_.assign(n, false);
        empatados_.reserve(n);
        ep_q_ = mk.linha.primeiro;
        leit_.assign(n, 0);
        if (op.registrar) {
            destino_ = op.destino ? op.destino : &proprias_;
            std::vector<std::pair<std::string, std::string>> regras;
            for (const Regra& R : in.regras) regras.emplace_back(R.nome, R.contrato);
            destino_->iniciar(TextosEntradas(ex.por_mercado.sym, std::move(regras), barreira));
        }
    }

    void rodar() {
        while (const std::optional<Escolha> c = proxima()) {
            if (!passo(*c)) break;
        }
    }

    Estado st;
    Virtual sv;
    Master ms;
    Extra ex;

    // "entradas": the records, when they were kept here.
    Json entradas() const { return op_.registrar && !op_.destino ? proprias_.json() : Json(nullptr); }

private:
    // Consumes the gap epochs up to and including ep.
    void buracos_ate(int64_t ep) {
        while (gp_ < mk_.gep.size() && mk_.gep[gp_] <= ep) {
            ++ex.desalinhamentos;
            if (!st.master && st.slaveLoss > 0) {
                st.slaveLoss = 0;
                ++ex.barreira_zerada;
            }
            ++gp_;
        }
    }

    // The run of losses over all entries.
    void conta_total(bool win) {
        if (win) {
            st.seqTotal = 0;
        } else {
            ++st.seqTotal;
            st.maiorTotal = std::max(st.maiorTotal, st.seqTotal);
        }
    }

    void armar_hunter(size_t k, const Regra& R, size_t rp) {
        hunter_ = Hunter{true, k, &R, rp, -1};
        armou_ = true;
    }

    // A market's first eligible trigger: at or after `livre`, after its last
    // entered tick (a trigger is never taken twice), cached for (livre, ultimo).
    int64_t candidato(size_t k) {
        const MercadoSim& m = mk_.Ms[k];
        if (cand_ok_[k] && livre_ >= cand_livre_[k]) {
            if (cand_[k] >= m.T) return m.T;
            if (cand_ep_[k] >= livre_ && cand_[k] > ultimo_[k]) return cand_[k];
        }
        int64_t desde = std::max(m.primeiro_em(livre_), ultimo_[k] + 1);
        if (cand_ok_[k] && livre_ >= cand_livre_[k]) desde = std::max(desde, cand_[k] + 1);
        const int64_t t = m.proximo_gatilho(desde);
        // A trigger before livre cannot follow one at or after it: epochs ascend.
        cand_[k] = t;
        cand_ep_[k] = t < m.T ? m.epoch(t) : 0;
        cand_livre_[k] = livre_;
        cand_ok_[k] = true;
        return t;
    }

    // The timeline at its first epoch at or after livre; false when it is over.
    bool linha_ate_livre() {
        const LinhaDoTempo& L = mk_.linha;
        const size_t n = L.mercados.size();
        while (q_ < n && ep_q_ < livre_) {
            if (++q_ == n) break;
            uint64_t d = 0;
            for (int sh = 0;; sh += 7) {
                const uint8_t b = L.passos[pq_++];
                d |= static_cast<uint64_t>(b & 0x7F) << sh;
                if (!(b & 0x80)) break;
            }
            ep_q_ = static_cast<int64_t>(static_cast<uint64_t>(ep_q_) + d);
        }
        return q_ < n;
    }

    // The earliest trigger from the merged timeline. It is every market's
    // first trigger at or after livre unless a market's last entered tick has
    // an epoch of livre itself (a trigger there may not be taken twice).
    std::optional<Escolha> proxima_na_linha() {
        if (!linha_ate_livre()) return std::nullopt;
        const auto& Ms = mk_.Ms;
        const uint16_t msk = mk_.linha.mercados[q_];
        const int64_t E = ep_q_;
        const size_t k = static_cast<size_t>(std::countr_zero(msk));
        if (Ms.size() > 1 && (msk & (msk - 1))) {
            ++ex.empates;
            if (ex.exemplos_empate.size() < EXEMPLOS_EMPATE_MAX) {
                std::vector<size_t> ks;
                for (uint32_t x = msk; x; x &= x - 1) ks.push_back(static_cast<size_t>(std::countr_zero(x)));
                ex.exemplos_empate.push_back({E, std::move(ks)});
            }
        }
        const MercadoSim& m = Ms[k];
        const uint16_t g = mk_.linha.gatilhos[q_];
        const int64_t t0 = m.primeiro_em_perto(E, leit_[k]);
        const int64_t ix = (g & LinhaDoTempo::PRIMEIRO) ? t0 : m.proximo_gatilho(t0);
        const size_t rp = static_cast<size_t>((g & LinhaDoTempo::LINHA) - 1);
        return Escolha{k, ix, E, rp, &in_.regras[rp], false, static_cast<int8_t>((g & LinhaDoTempo::VENCE) ? 1 : 0),
                       (g & LinhaDoTempo::PRIMEIRO) != 0};
    }

    // The pending hunter re-entry, else the earliest trigger (the first market
    // of the box on a tie); nothing when the replay is over.
    std::optional<Escolha> proxima() {
        const auto& Ms = mk_.Ms;
        if (hunter_.ativo) {
            const size_t k = hunter_.k;
            const int64_t ix = hunter_.ix;
            if (ix >= Ms[k].T) return std::nullopt;
            return Escolha{k, ix, VistaReplay{Ms[k], leit_[k]}.epoch(ix), hunter_.rp, hunter_.regra,
                           true};
        }
        if (mk_.linha.feita && bloqueio_ < livre_) return proxima_na_linha();
        int64_t E = std::numeric_limits<int64_t>::max();
        empatados_.clear();
        for (size_t a : mk_.ativos) {
            const int64_t t = candidato(a);
            if (t >= Ms[a].T) continue;
            const int64_t ep = cand_ep_[a];
            if (ep < E) {
                E = ep;
                empatados_.clear();
                empatados_.push_back(a);
            } else if (ep == E) {
                empatados_.push_back(a);
            }
        }
        if (empatados_.empty()) return std::nullopt;
        if (Ms.size() > 1 && empatados_.size() >= 2) {
            ++ex.empates;
            if (ex.exemplos_empate.size() < EXEMPLOS_EMPATE_MAX) ex.exemplos_empate.push_back({E, empatados_});
        }
        const size_t k = empatados_.front();
        const int64_t ix = cand_[k];
        const size_t rp = static_cast<size_t>(Ms[k].codigo(static_cast<size_t>(ix)) - 1);
        return Escolha{k, ix, E, rp, &in_.regras[rp], false};
    }

    // The stake of a real entry; stops the replay (nullopt) above the ceiling.
    std::optional<double> stake_real(const Regra& R, double taxa, int64_t E) {
        auto sem_payout = [&] { return "divisão por zero: payout 0 de " + R.nome + " no modo AJUSTÁVEL AO LUCRO"; };
        const double stake = g_.ajustavel ? stake_ajustavel(st.divida, g_.lucro, taxa, sem_payout) : st.stake;
        if (op_.limites && l_.teto > 0 && stake > l_.teto) {
            ex.parou = Json::object();
            ex.parou["epoch"] = E;
            ex.parou["motivo"] = "stake " + texto_fixo(stake, 2) + " acima do teto de segurança " + texto_float(l_.teto);
            return std::nullopt;
        }
        return stake;
    }

    // A virtual entry settled: the barrier's count. Returns its phase.
    FaseComNumero contar_virtual(const Escolha& c, bool win) {
        ++sv.total;
        if (win) {
            st.slaveLoss = 0;
            ++sv.w;
            hunter_.ativo = false;
            return {FaseEntrada::win_virtual, 0};
        }
        ++st.slaveLoss;
        ++sv.l;
        sv.maiorSeq = std::max(sv.maiorSeq, st.slaveLoss);
        if (st.slaveLoss >= barreira_) {
            st.master = true;
            ++ex.masters;
        }
        if (c.R->hunter) armar_hunter(c.k, *c.R, c.rp);
        return {FaseEntrada::loss_virtual, st.slaveLoss};
    }

    // A real entry settled: profit, money management and the MASTER runs.
    FaseComNumero contar_real(const Escolha& c, bool win, double stake, double taxa, double& lucro_op) {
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
            st.master = !(barreira_ > 0);
            ++st.ciclos;
            hunter_.ativo = false;
            return {FaseEntrada::win_master, n};
        }
        ++ms.l;
        ++st.seqLoss;
        const int64_t n = registradas_;
        if (st.seqLoss == 1) pior_cur_ = n;
        if (st.seqLoss > st.maiorMaster) ex.pior_idx = Json::array({pior_cur_, n});
        st.maiorMaster = std::max(st.maiorMaster, st.seqLoss);
        if (g_.martingale) st.stake = up2(st.stake * g_.fator);
        if (g_.ajustavel) st.divida = up2(st.divida + stake);
        if (c.R->hunter) armar_hunter(c.k, *c.R, c.rp);
        return {FaseEntrada::loss_master, st.seqLoss};
    }

    void registrar(const Escolha& c, FaseComNumero f, const Resultado& r, double stake, double lucro_op) {
        Entrada e;
        e.epoch = c.E;
        e.epoch_resultado = r.e_rix;
        e.stake = stake;
        e.lucro_op = lucro_op;
        e.lucro = st.lucro;
        e.n = f.n;
        e.regra = static_cast<uint32_t>(c.rp);
        e.mercado = static_cast<uint32_t>(ex.por_mercado.de[c.k]);
        e.fase = f.fase;
        e.sem_tick = r.sem_res;
        e.hunter = c.via_hunter;
        destino_->receber(e);
        ++registradas_;
    }

    // After a real entry: the first limit that holds stops the replay.
    bool parar_por_limite() {
        std::optional<std::string> motivo;
        if (l_.tp > 0 && st.lucro >= l_.tp) {
            motivo = "TAKE PROFIT (" + texto_fixo(st.lucro, 2) + ")";
        } else if (!l_.stop_seq && l_.sl > 0 && st.lucro <= -l_.sl) {
            motivo = "STOP LOSS por valor (" + texto_fixo(st.lucro, 2) + ")";
        } else if (l_.stop_seq && l_.seq_max > 0 && static_cast<double>(st.seqLoss) >= l_.seq_max) {
            motivo = "STOP: " + num(st.seqLoss) + " LOSS seguidos na MASTER";
        }
        if (!motivo) return false;
        ex.parou = Json::object();
        ex.parou["epoch"] = livre_;
        ex.parou["motivo"] = *motivo;
        return true;
    }

    // What the settlement of an entry gives the replay.
    struct Liquidado {
        EstadoLiq estado;
        int64_t rix, e_rix;
        bool win;
    };

    // The settlement of an entry: its ticks from the readings, its result from
    // the bits worked out while the market was built. A trigger of the
    // timeline with a contract of ticks settles in its own reading.
    Liquidado liquidar(const VistaReplay& M, size_t rp, const Escolha& c) const {
        const Liquidacoes& lq = mk_.liq;
        const ContratoLiq& cl = lq.contratos[rp];
        if (c.na_leitura && cl.seg == 0) {
            const MercadoSim& m = M.m;
            const size_t s = M.s;
            const int64_t f = s + 1 < m.seg_ini.size() ? m.seg_ini[s + 1] - 1 : m.T - 1;
            const int64_t sai = c.ix + (cl.de_digito ? cl.N : cl.N + 1);
            if (sai > f || sai <= c.ix) {
                if (f == m.T - 1) return {EstadoLiq::fim, -1, 0, false};
                return {EstadoLiq::buraco, f + 1, m.seg_e0[s + 1], false};
            }
            return {EstadoLiq::ok, sai, c.E + (sai - c.ix) * m.passo, c.vence == 1};
        }
        const Liquidacao r = posicoes_em(M, cl, c.ix);
        if (r.estado == EstadoLiq::fim) return {EstadoLiq::fim, -1, 0, false};
        const int64_t e_rix = M.epoch(r.rix);
        if (r.estado != EstadoLiq::ok) return {r.estado, r.rix, e_rix, false};
        const size_t t = static_cast<size_t>(c.ix);
        bool win;
        if (!c.via_hunter) win = c.vence >= 0 ? c.vence == 1 : bit(M.m.vence_gat, M.m.ordem(t));
        else if (lq.valores) win = vence_em(M, cl, *r.ent, *r.sai);
        else win = bit(M.m.vence_todos[static_cast<size_t>(lq.fatia_hunter[static_cast<size_t>(lq.fatia[rp])])], t);
        return {EstadoLiq::ok, r.rix, e_rix, win};
    }

    // One entry from its opening to its record; false ends the replay.
    bool passo(const Escolha& c) {
        const MercadoSim& M = mk_.Ms[c.k];
        const VistaReplay vista{M, leit_[c.k]};
        const size_t rp = c.rp;
        ultimo_[c.k] = std::max(ultimo_[c.k], c.ix);
        bloqueio_ = std::max(bloqueio_, c.E);

        buracos_ate(c.E);
        const bool virt = !st.master;
        double stake = 0.0, taxa = 0.0;
        if (!virt) {
            taxa = in_.tx_reg[rp].taxa;
            const std::optional<double> s = stake_real(*c.R, taxa, c.E);
            if (!s) return false;
            stake = *s;
        }

        const Liquidado lq = liquidar(vista, rp, c);
        if (lq.estado == EstadoLiq::fim) {
            ex.aberta_no_fim = Json::object();
            ex.aberta_no_fim["epoch"] = c.E;
            ex.aberta_no_fim["mercado"] = M.sym;
            ex.aberta_no_fim["fase"] = virt ? "loss virtual" : "MASTER";
            return false;
        }
        Resultado r{lq.rix, lq.e_rix, lq.win, false};
        buracos_ate(r.e_rix);
        if (lq.estado == EstadoLiq::buraco) {
            if (virt) {
                ++ex.virtuais_descartadas;
                livre_ = r.e_rix;
                hunter_.ativo = false;
                return true;
            }
            r.sem_res = true;
            r.win = false;
            ++ms.sem_resultado;
        }

        conta_total(r.win);
        auto& pm = ex.por_mercado.val[ex.por_mercado.de[c.k]];
        ++pm.first;
        if (r.win) ++pm.second;

        armou_ = false;
        double lucro_op = 0.0;
        const FaseComNumero f = virt ? contar_virtual(c, r.win) : contar_real(c, r.win, stake, taxa, lucro_op);
        if (op_.registrar) registrar(c, f, r, stake, lucro_op);

        if (armou_) hunter_.ix = r.sem_res ? r.rix + 1 : r.rix;
        livre_ = r.sem_res ? r.e_rix + 1 : r.e_rix;
        return virt || !op_.limites || !parar_por_limite();
    }

    size_t gp_ = 0;       // gap epochs consumed
    Hunter hunter_;
    bool armou_ = false;  // a re-entry was armed in the current step
    int64_t pior_cur_ = 0;
    int64_t livre_ = -1;  // earliest epoch of the next entry
    std::vector<int64_t> ultimo_, cand_, cand_ep_, cand_livre_;
    std::vector<bool> cand_ok_;
    std::vector<size_t> empatados_;
    // The timeline's position and epoch, and the latest epoch of a market's last entered tick.
    size_t q_ = 0, pq_ = 1;
    std::vector<size_t> leit_;  // by market: the reading of its last lookup
    int64_t ep_q_ = 0;
    int64_t bloqueio_ = std::numeric_limits<int64_t>::min();
    DestinoEntradas* destino_ = nullptr;  // with registrar
    RegistroEntradas proprias_;           // the destination when the caller gave none
    int64_t registradas_ = 0;             // entries recorded (with registrar)
};

// ======================================================= the summary

struct Escada {
    Json stakes = Json::array();
    double banca = 0.0;
};

// The stakes of the longest MASTER loss run plus the entry that closes it,
// played from zero profit and debt, at the bot's smallest rate.
Escada escada_de_banca(const Gestao& g, double tx_min, int64_t maior_master) {
    Escada r;
    double s_k = g.stake, div = 0.0;
    auto sem_payout = [] {
        return std::string("divisão por zero: menor payout 0 na escada do modo AJUSTÁVEL AO LUCRO");
    };
    for (int64_t passo_l = 0; passo_l < maior_master + 1; ++passo_l) {
        const double s = g.ajustavel ? stake_ajustavel(div, g.lucro, tx_min, sem_payout) : s_k;
        r.stakes.push_back(s);
        r.banca = arredondar(r.banca + s, 2);
        div = up2(div + s);
        if (g.martingale) s_k = up2(s_k * g.fator);
    }
    return r;
}

std::string duracao(const Regra& R) { return num(R.N) + R.un; }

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
        for (size_t kk : em.ks) syms.push_back(Ms[kk].sym);
        e["mercados"] = std::move(syms);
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
    for (size_t j = 0; j < p.sym.size(); ++j) pm[p.sym[j]] = Json::array({p.val[j].first, p.val[j].second});
    x["por_mercado"] = std::move(pm);
    x["pior_idx"] = ex.pior_idx;
    x["maior_banca"] = escada.banca;
    x["escada"] = std::move(escada.stakes);
    Json pay = Json::object();
    for (size_t j = 0; j < in.regras.size(); ++j) {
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

// The result document; "segundos" is measured last: the set-up's seconds
// plus the replay's since `t0`.
Json documento(const Json& nome_bot, const Json& nome_caixa, const Insumos& in, const Mercados& mk,
               const Reproducao& rp, int64_t barreira, bool limites, double preparo, double t0) {
    int64_t ini_ep = std::numeric_limits<int64_t>::max(), fim_ep = std::numeric_limits<int64_t>::min();
    for (size_t k : mk.ativos) {
        ini_ep = std::min(ini_ep, mk.Ms[k].seg_e0.front());
        fim_ep = std::max(fim_ep, mk.Ms[k].seg_ult.back());
    }
    double tx_min = in.tx_reg.front().taxa;
    for (const Taxa& t : in.tx_reg)
        if (t.taxa < tx_min) tx_min = t.taxa;
    Escada escada = escada_de_banca(in.gestao, tx_min, rp.st.maiorMaster);

    Json doc = Json::object();
    doc["bot"] = nome_bot;
    doc["caixa"] = nome_caixa;
    doc["mercados"] = in.mercados_doc;
    doc["barreira"] = barreira;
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
    doc["extra"] = doc_extra(rp.ex, mk.Ms, std::move(escada), in);
    doc["entradas"] = rp.entradas();
    doc["segundos"] = arredondar(preparo + (agora_segundos() - t0), 1);
    return doc;
}

}  // namespace

struct SimulacaoPreparada::Preparo {
    Insumos in;
    Mercados mk;
    Json nome_bot, nome_caixa;
    double segundos = 0.0;  // of the set-up
};

SimulacaoPreparada::SimulacaoPreparada(const std::filesystem::path& base, const Json& bot, const Json& cfg,
                                       std::optional<int64_t> ini, std::optional<int64_t> fim, const Json& taxas,
                                       const FuncaoLog& log) {
    const double t0 = agora_segundos();
    auto p = std::make_unique<Preparo>();
    p->in = ler_insumos(bot, cfg, taxas);
    p->mk = carregar_mercados(base, p->in, ini, fim, log);
    p->nome_bot = valor_ou_nulo(bot, "name");
    p->nome_caixa = valor_ou_nulo(cfg, "nome");
    p->segundos = agora_segundos() - t0;
    p_ = std::move(p);
}

SimulacaoPreparada::~SimulacaoPreparada() = default;

Json SimulacaoPreparada::rodar(const OpcoesSimulacao& opcoes) const { return rodar(p_->in.barreira, opcoes); }

Json SimulacaoPreparada::rodar(int64_t barreira, const OpcoesSimulacao& opcoes) const {
    const double t0 = agora_segundos();
    Reproducao rp(p_->in, p_->mk, barreira, opcoes);
    rp.rodar();
    return documento(p_->nome_bot, p_->nome_caixa, p_->in, p_->mk, rp, barreira, opcoes.limites, p_->segundos, t0);
}

Json simular(const std::filesystem::path& base, const Json& bot, const Json& cfg, std::optional<int64_t> ini,
             std::optional<int64_t> fim, const Json& taxas, const OpcoesSimulacao& opcoes) {
    return SimulacaoPreparada(base, bot, cfg, ini, fim, taxas, opcoes.log).rodar(opcoes);
}

}  // namespace davu
