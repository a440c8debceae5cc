// simular in four phases: the inputs (rule lines, payouts, the box's numbers),
// the markets with their trigger tables, the replay over the state records that
// the result document reports, and the summary that builds the document.
#include "validador/backtest/simulacao.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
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
    std::vector<std::vector<uint64_t>> vitorias;  // by contract slot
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

// Bit i set where p[i] is not zero, for the 64 bytes or 32-bit words at p.
template <class T>
inline uint64_t nao_zero_64(const T* p) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 4);
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    uint64_t r = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i* q = reinterpret_cast<const __m128i*>(p + 16 * i);
        __m128i iguais;
        if constexpr (sizeof(T) == 1) {
            iguais = _mm_cmpeq_epi8(_mm_loadu_si128(q), z);
        } else {
            const __m128i a = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(q), z),
                                              _mm_cmpeq_epi32(_mm_loadu_si128(q + 1), z));
            const __m128i b = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(q + 2), z),
                                              _mm_cmpeq_epi32(_mm_loadu_si128(q + 3), z));
            iguais = _mm_packs_epi16(a, b);
        }
        r |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(iguais))) << (16 * i);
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
    for (size_t w = 0; w < cheias; ++w) out[w] = nao_zero_64(p + 64 * w);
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

// Whether a digit contract of type `tipo` wins at digit x.
inline bool vence_digito(ContratoLiq::Tipo tipo, int8_t x, int8_t dd) {
    using T = ContratoLiq::Tipo;
    switch (tipo) {
        case T::odd: return (x & 1) == 1;
        case T::even: return (x & 1) == 0;
        case T::under: return x < dd;
        case T::over: return x > dd;
        case T::match: return x == dd;
        case T::difere: return x != dd;
        default: return false;
    }
}

// bits[t] = the digit contract wins at d[t + k], for every t with t + k < T
// (the other bits 0), sixteen ticks at a time: `teste` gives the 16 result bits
// of 16 digits.
template <class Teste>
void bits_de_digito(const int8_t* d, int64_t T, int64_t k, ContratoLiq::Tipo tipo, int8_t dd, uint64_t* bits,
                    Teste&& teste) {
    const int64_t n = T - k;  // ticks with an exit tick in the series
    int64_t t = 0;
#if defined(__SSE2__)
    for (; t + 64 <= n; t += 64) {
        uint64_t w = 0;
        for (int j = 0; j < 4; ++j)
            w |= static_cast<uint64_t>(static_cast<uint16_t>(
                     teste(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + t + k + 16 * j)))))
                 << (16 * j);
        bits[static_cast<size_t>(t) >> 6] = w;
    }
#else
    (void)teste;
#endif
    for (; t < n; ++t)
        if (vence_digito(tipo, d[t + k], dd)) bits[static_cast<size_t>(t) >> 6] |= uint64_t{1} << (t & 63);
}

void bits_de_digito(const int8_t* d, int64_t T, int64_t k, ContratoLiq::Tipo tipo, int8_t dd, uint64_t* bits) {
    using Tp = ContratoLiq::Tipo;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(dd);
    auto com = [&](auto teste) { bits_de_digito(d, T, k, tipo, dd, bits, teste); };
    switch (tipo) {
        case Tp::odd: return com([](__m128i x) { return _mm_movemask_epi8(_mm_slli_epi16(x, 7)); });
        case Tp::even: return com([](__m128i x) { return ~_mm_movemask_epi8(_mm_slli_epi16(x, 7)); });
        case Tp::under: return com([v](__m128i x) { return _mm_movemask_epi8(_mm_cmpgt_epi8(v, x)); });
        case Tp::over: return com([v](__m128i x) { return _mm_movemask_epi8(_mm_cmpgt_epi8(x, v)); });
        case Tp::match: return com([v](__m128i x) { return _mm_movemask_epi8(_mm_cmpeq_epi8(x, v)); });
        case Tp::difere: return com([v](__m128i x) { return ~_mm_movemask_epi8(_mm_cmpeq_epi8(x, v)); });
        default: return;
    }
#else
    bits_de_digito(d, T, k, tipo, dd, bits, 0);
#endif
}

// The win bit of every tick for contract c (ticks whose entry does not settle: 0).
// Tick durations go through one byte per tick (`rascunho`), then are packed.
void vitorias(const VistaConstrucao& v, const ContratoLiq& c, MascaraGatilhos& rascunho, std::vector<uint64_t>& bits) {
    using T = ContratoLiq::Tipo;
    const MercadoSim& m = v.m;
    bits.assign((static_cast<size_t>(m.T) + 63) / 64, 0);
    const int8_t* __restrict d = v.M.d.data();
    const int64_t* __restrict pi = v.M.pi.data();
    const int64_t k = c.de_digito ? c.N : c.N + 1;  // exit tick - entry's tick, tick durations
    if (c.seg != 0 || c.tipo == T::only_up || c.tipo == T::only_down) {
        for (size_t s = 0; s < m.seg_ini.size(); ++s) {
            const int64_t a = m.seg_ini[s], f = s + 1 < m.seg_ini.size() ? m.seg_ini[s + 1] - 1 : m.T - 1;
            marcar(bits, a, f, [&](int64_t t) { return vence_tick(v, c, t, f); });
        }
        return;
    }
    if (k < 1) return;
    if (c.de_digito) {
        bits_de_digito(d, m.T, k, c.tipo, static_cast<int8_t>(c.dd), bits.data());
        // Every tick whose exit lies past its reading's end does not settle.
        for (size_t s = 0; s < m.seg_ini.size(); ++s) {
            const int64_t a = m.seg_ini[s], f = s + 1 < m.seg_ini.size() ? m.seg_ini[s + 1] - 1 : m.T - 1;
            for (int64_t t = std::max(a, f - k + 1); t <= f; ++t)
                bits[static_cast<size_t>(t) >> 6] &= ~(uint64_t{1} << (t & 63));
        }
        return;
    }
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
    return;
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

// The codes of the triggered ticks in tick order, with whether the owning
// line's contract wins at each: from each contract's bits when every contract
// has them, else one by one. The hunter contracts keep theirs for every tick.
void resultados(MercadoSim& m, const Mercado& M, const TabelaGatilhos& gat, const Liquidacoes& lq,
                MascarasDaTabela& mt) {
    const bool alto = !gat.hi.empty();
    const size_t nw = m.b0.size();
    const size_t ng = static_cast<size_t>(m.n_gatilhos);
    const VistaConstrucao v{m, M};
    const size_t nf = lq.representante.size();
    // Each contract's bits in the same arrays from market to market, but for
    // the hunter contracts' that the market keeps.
    std::vector<std::vector<uint64_t>>& vit = mt.vitorias;
    vit.resize(nf);
    for (size_t j = 0; j < nf; ++j)
        if (lq.todas || lq.fatia_hunter[j] >= 0) vitorias(v, lq.contratos[lq.representante[j]], mt.rascunho, vit[j]);
    m.cod_lo.resize(ng);
    if (alto) m.cod_hi.resize(ng);
    m.vence_gat.assign((ng + 63) / 64, 0);
    uint8_t* __restrict cl = m.cod_lo.data();
    uint8_t* __restrict ch = alto ? m.cod_hi.data() : nullptr;
    uint64_t* __restrict vg = m.vence_gat.data();
    const uint8_t* __restrict lo = gat.lo.data();
    const uint8_t* __restrict hi = alto ? gat.hi.data() : nullptr;
    const uint64_t* __restrict b0 = m.b0.data();
    // The wins of the current word of 64 triggers.
    size_t o = 0;
    uint64_t acc = 0;
    auto guardar = [&](size_t t, uint64_t vence) {
        cl[o] = lo[t];
        if (alto) ch[o] = hi[t];
        acc |= vence << (o & 63);
        if ((++o & 63) == 0) {
            vg[(o >> 6) - 1] = acc;
            acc = 0;
        }
    };
    if (lq.todas) {
        // Slot of each code (0: no trigger).
        std::vector<uint8_t> fatia_de(lq.contratos.size() + 1, 0);
        for (size_t p = 0; p < lq.contratos.size(); ++p) fatia_de[p + 1] = static_cast<uint8_t>(lq.fatia[p] + 1);
        const uint8_t* fd = fatia_de.data();
        uint64_t palavras[CONTRATOS_MAX + 1] = {};
        for (size_t w = 0; w < nw; ++w) {
            if (!b0[w]) continue;
            for (size_t j = 0; j < nf; ++j) palavras[j + 1] = vit[j][w];
            for (uint64_t b = b0[w]; b; b &= b - 1) {
                const int i = std::countr_zero(b);
                const size_t t = (w << 6) + static_cast<size_t>(i);
                const size_t cod = alto ? (lo[t] | (size_t{hi[t]} << 8)) : lo[t];
                guardar(t, (palavras[fd[cod]] >> i) & 1);
            }
        }
    } else {
        size_t s = 0;
        for (size_t w = 0; w < nw; ++w) {
            for (uint64_t x = b0[w]; x; x &= x - 1) {
                const size_t t = (w << 6) + static_cast<size_t>(std::countr_zero(x));
                while (static_cast<int64_t>(t) > M.seg_fim[s]) ++s;
                const ContratoLiq& c = lq.contratos[static_cast<size_t>(gat.codigo(t) - 1)];
                guardar(t, vence_tick(v, c, static_cast<int64_t>(t), M.seg_fim[s]));
            }
        }
    }
    if (o & 63) vg[o >> 6] = acc;
    for (size_t j = 0; j < nf; ++j)
        if (lq.fatia_hunter[j] >= 0) m.vence_todos.push_back(std::move(vit[j]));
}

MercadoSim compactar(const Mercado& M, const TabelaGatilhos& gat, const Liquidacoes& lq, MascarasDaTabela& mt) {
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
    resultados(m, M, gat, lq, mt);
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
    static constexpr uint32_t LINHA = 0x3FFF, VENCE = 1u << 14, PRIMEIRO = 1u << 15;
    int64_t primeiro = 0;
    size_t n = 0;                  // epochs
    std::vector<uint8_t> passos;   // from the previous epoch, 7 bits a byte, low bits first
    // By epoch: the markets in the low 16 bits, the trigger read in the high
    // 16 (line position + 1, VENCE, PRIMEIRO). Written once, never cleared.
    std::unique_ptr<uint32_t[]> epocas;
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
    // market's bit, and what the replay reads of the market's first trigger
    // at that second. The markets mark from the box's last to its first, so
    // the first market's trigger is the one a second keeps.
    void marcar(int64_t w0, uint64_t janela, uint32_t bit_k, uint32_t* __restrict marcas) {
        if (m_.cod_hi.empty()) marcar_em<false>(w0, janela, bit_k, marcas);
        else marcar_em<true>(w0, janela, bit_k, marcas);
    }

private:
    template <bool ALTO>
    void marcar_em(int64_t w0, uint64_t janela, uint32_t bit_k, uint32_t* __restrict marcas) {
        // The walk in locals, the reading's numbers too: stores through the
        // marks cannot alias them.
        const MercadoSim& m = m_;
        const uint64_t* b0 = m.b0.data();
        const uint8_t* cod_lo = m.cod_lo.data();
        const uint8_t* cod_hi = m.cod_hi.data();
        const uint64_t* vence = m.vence_gat.data();
        const int64_t* seg_ini = m.seg_ini.data();
        const size_t nw = m.b0.size(), ns = m.seg_ini.size();
        const int64_t T = m.T;
        const auto passo = static_cast<uint64_t>(m.passo);
        size_t w = w_, s = s_;
        uint64_t x = x_;
        int64_t t = t_, ep = ep_, o = o_, prox = prox_;
        // In the reading: the epoch of tick 0 were it in it (ep = base + t * passo,
        // wrapping), and its first tick when that tick repeats an epoch of the
        // reading before (no trigger there is the first at its epoch; else -1).
        uint64_t base = 0;
        int64_t ini_repete = -1;
        auto na_leitura = [&] {
            const int64_t ini_s = seg_ini[s], e0_s = m.seg_e0[s];
            base = static_cast<uint64_t>(e0_s) - static_cast<uint64_t>(ini_s) * passo;
            ini_repete = s > 0 && m.seg_ult[s - 1] >= e0_s ? ini_s : -1;
        };
        na_leitura();
        // Trigger o at second d of the window; `primeiro`: the first tick at its epoch.
        auto um = [&](uint64_t d, bool primeiro) {
            const uint32_t antes = marcas[d];
            if (!(antes & bit_k)) {
                const auto oo = static_cast<size_t>(o);
                const uint32_t cod = ALTO ? static_cast<uint32_t>(cod_lo[oo] | (cod_hi[oo] << 8)) : cod_lo[oo];
                const uint32_t g = cod | (static_cast<uint32_t>((vence[oo >> 6] >> (oo & 63)) & 1) << 14) |
                                   (static_cast<uint32_t>(primeiro) << 15);
                marcas[d] = (antes & 0xFFFF) | bit_k | (g << 16);
            }
            ++o;
        };
        while (t < T) {
            const uint64_t d = static_cast<uint64_t>(ep) - static_cast<uint64_t>(w0);
            if (d >= janela) break;
            um(d, t != ini_repete);
            // The rest of the word at once when it lies in the reading and
            // the window: its epochs ascend from this one's, and none of its
            // ticks begins the reading.
            const auto ult = static_cast<int64_t>((w << 6) + 63);
            if (x && ult < prox && base + static_cast<uint64_t>(ult) * passo - static_cast<uint64_t>(w0) < janela) {
                do {
                    const uint64_t tt = (w << 6) + static_cast<size_t>(std::countr_zero(x));
                    x &= x - 1;
                    um(base + tt * passo - static_cast<uint64_t>(w0), true);
                } while (x);
            }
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
                while (s + 1 < ns && seg_ini[s + 1] <= t) ++s;
                prox = s + 1 < ns ? seg_ini[s + 1] : T;
                na_leitura();
            }
            ep = static_cast<int64_t>(base + static_cast<uint64_t>(t) * passo);
        }
        w_ = w;
        s_ = s;
        x_ = x;
        t_ = t;
        ep_ = ep;
        o_ = o;
        prox_ = prox;
    }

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
    std::vector<uint32_t> bit_de;
    size_t n_gatilhos = 0;
    for (size_t k : ativos) {
        its.emplace_back(Ms[k]);
        bit_de.push_back(1u << k);
        n_gatilhos += static_cast<size_t>(Ms[k].n_gatilhos);
    }
    // Room for every trigger: what distinct epochs leave unused is never touched.
    r.passos.reserve(n_gatilhos + 16);
    r.epocas.reset(new uint32_t[std::max<size_t>(1, n_gatilhos)]);
    pedir_paginas_grandes(r.passos.data(), r.passos.capacity());
    pedir_paginas_grandes(r.epocas.get(), n_gatilhos * sizeof(uint32_t));
    uint32_t* const epocas = r.epocas.get();
    // A window of seconds at a time: the markets' triggers marked in it, then
    // its marked seconds written out in order.
    constexpr uint64_t JANELA = 4096;
    std::vector<uint32_t> marcas(JANELA, 0);
    int64_t anterior = 0;
    size_t n = 0;
    for (;;) {
        bool algum = false;
        int64_t w0 = 0;
        for (const auto& it : its)
            if (!it.fim() && (!algum || it.epoch() < w0)) {
                w0 = it.epoch();
                algum = true;
            }
        if (!algum) break;
        for (size_t j = its.size(); j-- > 0;) its[j].marcar(w0, JANELA, bit_de[j], marcas.data());
        for (size_t g = 0; g < JANELA / 64; ++g)
            for (uint64_t x = nao_zero_64(marcas.data() + 64 * g); x; x &= x - 1) {
                const size_t d = (g << 6) + static_cast<size_t>(std::countr_zero(x));
                const int64_t ep = static_cast<int64_t>(static_cast<uint64_t>(w0) + d);
                if (n == 0) {
                    r.primeiro = ep;
                    anterior = ep;
                }
                uint64_t passo_ep = static_cast<uint64_t>(ep) - static_cast<uint64_t>(anterior);
                anterior = ep;
                do {
                    const auto b = static_cast<uint8_t>(passo_ep & 0x7F);
                    passo_ep >>= 7;
                    r.passos.push_back(passo_ep ? static_cast<uint8_t>(b | 0x80) : b);
                } while (passo_ep);
                epocas[n++] = marcas[d];
                marcas[d] = 0;
            }
    }
    r.n = n;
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
    // Only the timer reads the epochs of every tick; only the price contracts
    // and the indicators read the prices.
    bool com_epocas = false, com_precos = false;
    for (const ContratoLiq& c : r.liq.contratos) com_precos = com_precos || !c.de_digito;
    for (const Regra& R : in.regras)
        for (const Json& c : R.conds) {
            const auto k = c.find("kind");
            com_epocas = com_epocas || (k != c.end() && eh_texto(*k, "TIMER"));
            com_precos = com_precos || k == c.end() ||
                         !(eh_texto(*k, "PADRÃO") || eh_texto(*k, "TIMER") || eh_texto(*k, "PORCENTAGEM") ||
                           eh_texto(*k, "UNIVERSAL"));
        }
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
            M.reservar(maior, com_epocas, com_precos);
        } catch (const std::exception&) {  // bad_alloc, length_error: the loads fail or fit on their own
        }
        for (const std::string& s : in.mercados) {
            M.carregar(s, base, ini, fim, leitor, com_epocas, com_precos);
            if (M.T == 0) {
                log("  " + s + ": sem ticks no período");
                MercadoSim vazio;
                vazio.sym = s;
                r.Ms.push_back(std::move(vazio));
                continue;
            }
            tabela_gatilhos(M, in.regras, gat, mt);
            MercadoSim m = compactar(M, gat, r.liq, mt);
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

bool operator==(const Empate& a, const Empate& b) { return a.epoch == b.epoch && a.ks == b.ks; }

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

    void rodar() {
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

    const std::vector<Pista>& pistas() const { return pistas_; }

    // "entradas": the records, when they were kept here.
    Json entradas(const Pista& f) const {
        return op_.registrar && !op_.destino ? f.proprias.json() : Json(nullptr);
    }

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
               const Pista& rp, Json entradas, bool limites, double preparo, double t0) {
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
    doc["extra"] = doc_extra(rp.ex, mk.Ms, std::move(escada), in);
    doc["entradas"] = std::move(entradas);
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
    Reproducao rp(p_->in, p_->mk, {barreira}, opcoes, false);
    rp.rodar();
    const Pista& f = rp.pistas().front();
    return documento(p_->nome_bot, p_->nome_caixa, p_->in, p_->mk, f, rp.entradas(f), opcoes.limites, p_->segundos,
                     t0);
}

std::vector<RodadaBarreira> SimulacaoPreparada::rodar(const std::vector<int64_t>& barreiras,
                                                      const OpcoesSimulacao& opcoes) const {
    const double t0 = agora_segundos();
    OpcoesSimulacao op = opcoes;
    op.registrar = false;
    op.destino = nullptr;
    Reproducao rp(p_->in, p_->mk, barreiras, op, true);
    rp.rodar();
    std::vector<RodadaBarreira> r(barreiras.size());
    for (size_t i = 0; i < barreiras.size(); ++i) {
        const Pista& f = rp.pistas()[i];
        r[i].erro = f.erro;
        if (f.erro) continue;
        try {
            r[i].doc = documento(p_->nome_bot, p_->nome_caixa, p_->in, p_->mk, f, nullptr, op.limites, p_->segundos, t0);
        } catch (...) {
            r[i].erro = std::current_exception();
        }
    }
    return r;
}

Json simular(const std::filesystem::path& base, const Json& bot, const Json& cfg, std::optional<int64_t> ini,
             std::optional<int64_t> fim, const Json& taxas, const OpcoesSimulacao& opcoes) {
    return SimulacaoPreparada(base, bot, cfg, ini, fim, taxas, opcoes.log).rodar(opcoes);
}

}  // namespace davu
