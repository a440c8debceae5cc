// simular's second step: the markets. Each market of the box is read into the
// same arrays, its trigger table made from its masks (the first line of the
// bot owns a tick several lines trigger), and only its compact replay form
// kept: a bitset of the triggered ticks, their lines, and whether each line's
// contract wins there. The markets' triggers are then merged into one
// timeline that the replay walks forward.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "comum/arquivos.h"
#include "comum/erros.h"
#include "comum/memoria.h"
#include "comum/texto.h"
#include "validador/backtest/gatilhos.h"
#include "validador/backtest/liquidacao.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/simulacao_interna.h"
#include "validador/backtest/tabelas.h"
#include "validador/compactar_base.h"

namespace davu::sim {

namespace {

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

}  // namespace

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

}  // namespace davu::sim
