#include "validador/backtest/padrao.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>

#include "comum/erros.h"
#include "comum/texto.h"
#include "comum/unicode.h"
#include "validador/backtest/mascaras.h"

namespace davu {

namespace {

const std::string MSG_BLOCO_EX = "  (ex.: (D1>4,D2=0))";

bool eh_operador(char32_t c) { return c == U'<' || c == U'>' || c == U'='; }

// Compares the digit n - 1 ticks back with digito; n = 1 is the current tick.
struct Teste {
    int64_t n;
    char op;
    int64_t digito;
};

// One block item "D" digit{1,2} [<>=] digit, at `k` of `s`; advances `k`.
bool ler_item(const std::u32string& s, size_t& k, Teste& t) {
    if (k >= s.size() || s[k] != U'D') return false;
    ++k;
    int64_t n = 0;
    size_t nd = 0;
    // Stops after two digits, so "D123>4" fails below because a 3 stands where the operator should
    // be, while "D05>4" reads as n = 5.
    while (k < s.size() && nd < 2 && valor_digito(s[k]) >= 0) {
        n = n * 10 + valor_digito(s[k]);
        ++k;
        ++nd;
    }
    if (nd == 0 || k >= s.size() || !eh_operador(s[k])) return false;
    t.op = static_cast<char>(s[k]);
    ++k;
    if (k >= s.size() || valor_digito(s[k]) < 0) return false;
    // Takes a single digit; in "(D1>45)" the 5 is left over and ler_bloco rejects the block.
    t.digito = valor_digito(s[k]);
    ++k;
    t.n = n;
    return true;
}

// "(" item ("," item)* ")" as a whole; the items and their texts on success.
bool ler_bloco(const std::u32string& s, std::vector<Teste>& testes, std::vector<std::u32string>& textos) {
    if (s.size() < 2 || s.front() != U'(') return false;
    size_t k = 1;
    for (;;) {
        const size_t ini = k;
        Teste t{};
        if (!ler_item(s, k, t)) return false;
        testes.push_back(t);
        textos.push_back(s.substr(ini, k - ini));
        if (k < s.size() && s[k] == U',') {
            ++k;
            continue;
        }
        // The parenthesis must also be the last character, so "(D1>4)O" is invalid as a whole.
        return k + 1 == s.size() && s[k] == U')';
    }
}

bool eh_codigo(char32_t c) {
    return c == U'O' || c == U'E' || c == U'U' || c == U'D' || c == U'N' || (c >= U'0' && c <= U'9');
}

}  // namespace

OuRecusa<PadraoCompilado> compilar_padrao(const Json& src) {
    const std::string bruto = falso(src) ? std::string() : texto_valor(src);
    std::u32string sem_espaco;
    for (char32_t c : decodificar_utf8(bruto))
        if (!eh_espaco(c)) sem_espaco.push_back(c);
    const std::u32string s = decodificar_utf8(maiusculas(codificar_utf8(sem_espaco)));
    if (s.empty()) return Recusa{"Padrão vazio"};

    std::vector<std::u32string> partes(1);
    for (char32_t c : s) {
        if (c == U';') partes.emplace_back();
        else partes.back().push_back(c);
    }

    PadraoCompilado out;
    out.alts = Json::array();
    for (const std::u32string& parte : partes) {
        if (parte.empty()) return Recusa{"\";\" sem padrão ao lado"};
        if (parte.front() == U'(') {
            std::vector<Teste> testes;
            std::vector<std::u32string> textos;
            if (!ler_bloco(parte, testes, textos)) {
                return Recusa{"Bloco inválido: " + codificar_utf8(parte) + MSG_BLOCO_EX};
            }
            Json corpo = Json::array();
            int64_t maior = 0;
            for (size_t j = 0; j < testes.size(); ++j) {
                const Teste& t = testes[j];
                if (t.n < 1 || t.n > 50) return Recusa{codificar_utf8(textos[j]) + ": use de D1 a D50"};
                corpo.push_back(Json::array({t.n, std::string(1, t.op), t.digito}));
                maior = std::max(maior, t.n);
            }
            out.need = std::max(out.need, maior);
            out.alts.push_back(Json::array({"pos", std::move(corpo)}));
        } else {
            if (!std::all_of(parte.begin(), parte.end(), eh_codigo)) {
                return Recusa{"Código inválido em \"" + codificar_utf8(parte) + "\" (use O E U D N e 0-9)"};
            }
            if (parte.size() > 30) return Recusa{"Padrão com mais de 30 códigos"};
            const int64_t L = static_cast<int64_t>(parte.size());
            const bool direcao = parte.find_first_of(U"UDN") != std::u32string::npos;
            out.need = std::max(out.need, direcao ? L + 1 : L);
            out.alts.push_back(Json::array({"seq", codificar_utf8(parte)}));
        }
    }
    return out;
}

PadraoCompilado parse_padrao(const Json& src) { return compilar_padrao(src).ou_lancar(); }

MascaraGatilhos _codigo(const Mercado& M, char ch) {
    const size_t T = static_cast<size_t>(M.T);
    MascaraGatilhos a(T);
    const int8_t* d = M.d.data();
    const int8_t* dir = M.dir.data();
    switch (ch) {
        case 'O': for (size_t t = 0; t < T; ++t) a[t] = static_cast<uint8_t>((d[t] & 1) == 1); break;
        case 'E': for (size_t t = 0; t < T; ++t) a[t] = static_cast<uint8_t>((d[t] & 1) == 0); break;
        case 'U': for (size_t t = 0; t < T; ++t) a[t] = static_cast<uint8_t>(dir[t] == 1); break;
        case 'D': for (size_t t = 0; t < T; ++t) a[t] = static_cast<uint8_t>(dir[t] == -1); break;
        case 'N': for (size_t t = 0; t < T; ++t) a[t] = static_cast<uint8_t>(dir[t] == 0); break;
        default: {
            if (ch < '0' || ch > '9') throw Falha(std::string("código de padrão inválido: ") + ch, TipoErro::valor);
            const int8_t v = static_cast<int8_t>(ch - '0');
            for (size_t t = 0; t < T; ++t) a[t] = static_cast<uint8_t>(d[t] == v);
        }
    }
    return a;
}

namespace {

// One test of an alternative: the byte at t - k of `d` or `dir` against a value.
enum class Op : uint8_t { igual, maior, menor, impar, par };
struct TesteByte {
    const int8_t* src;
    int64_t k;
    Op op;
    int8_t v;
};
// Alternative a holds tests [ini[a], ini[a + 1]) and needs h[a] ticks of its reading.
struct Alternativas {
    std::vector<TesteByte> testes;
    std::vector<size_t> ini{0};
    std::vector<int64_t> h;
};

inline bool testar(const TesteByte& x, int64_t t) {
    const int8_t b = x.src[t - x.k];
    switch (x.op) {
        case Op::igual: return b == x.v;
        case Op::maior: return b > x.v;
        case Op::menor: return b < x.v;
        case Op::impar: return (b & 1) == 1;
        case Op::par: return (b & 1) == 0;
    }
    return false;
}

template <class B, Op OP>
inline __attribute__((always_inline)) void teste_vet(B& r, const B& x, const B& v, const B& um) {
    if constexpr (OP == Op::igual) r = (x == v) & um;
    else if constexpr (OP == Op::maior) r = (x > v) & um;
    else if constexpr (OP == Op::menor) r = (x < v) & um;
    else if constexpr (OP == Op::impar) r = x & um;
    else r = (x & um) ^ um;
}

// o[i] = (or &=) the test at ticks t0 + i, i < n (n a multiple of the width).
template <class B, Op OP>
inline __attribute__((always_inline)) void passar(uint8_t* o, const TesteByte& x, int64_t t0, int64_t n,
                                                  bool primeiro) {
    constexpr int W = bytes::LARGURA<B>;
    const int8_t* s = x.src + (t0 - x.k);
    B v, um, a, r, m;
    bytes::todos(v, x.v);
    bytes::todos(um, int8_t{1});
    for (int64_t i = 0; i < n; i += W) {
        bytes::ler(a, s + i);
        teste_vet<B, OP>(r, a, v, um);
        if (!primeiro) {
            bytes::ler(m, o + i);
            r &= m;
        }
        bytes::gravar(o + i, r);
    }
}

// The alternatives over ticks [t0, t1), where every test reads inside the series,
// without the history test. A block at a time: each test is one tight pass over
// bytes that stay in the L1 cache, and the result is written once.
template <class B>
inline __attribute__((always_inline)) void padrao_corpo(const Alternativas* alts, int64_t t0, int64_t t1,
                                                        uint8_t* out) {
    constexpr int W = bytes::LARGURA<B>;
    constexpr int64_t BLOCO = 4096;
    alignas(64) uint8_t m[BLOCO];
    const size_t na = alts->h.size();
    for (int64_t b0 = t0; b0 < t1; b0 += BLOCO) {
        const int64_t n = std::min(BLOCO, t1 - b0);
        const int64_t nv = n / W * W;
        uint8_t* o = out + b0;
        for (size_t a = 0; a < na; ++a) {
            uint8_t* alvo = a == 0 ? o : m;
            for (size_t i = alts->ini[a]; i < alts->ini[a + 1]; ++i) {
                const TesteByte& x = alts->testes[i];
                const bool primeiro = i == alts->ini[a];
                switch (x.op) {
                    case Op::igual: passar<B, Op::igual>(alvo, x, b0, nv, primeiro); break;
                    case Op::maior: passar<B, Op::maior>(alvo, x, b0, nv, primeiro); break;
                    case Op::menor: passar<B, Op::menor>(alvo, x, b0, nv, primeiro); break;
                    case Op::impar: passar<B, Op::impar>(alvo, x, b0, nv, primeiro); break;
                    case Op::par: passar<B, Op::par>(alvo, x, b0, nv, primeiro); break;
                }
            }
            if (a > 0) {
                for (int64_t i = 0; i < nv; i += W) {
                    B x, y;
                    bytes::ler(x, o + i);
                    bytes::ler(y, m + i);
                    bytes::gravar(o + i, x | y);
                }
            }
        }
        // The last bytes of the block, one tick at a time.
        for (int64_t t = b0 + nv; t < b0 + n; ++t) {
            uint8_t r = 0;
            for (size_t a = 0; a < na && !r; ++a) {
                bool ok = true;
                for (size_t i = alts->ini[a]; i < alts->ini[a + 1] && ok; ++i) ok = testar(alts->testes[i], t);
                r = ok;
            }
            out[t] = r;
        }
    }
}
DAVU_DESPACHO_BYTES(padrao, (const Alternativas* alts, int64_t t0, int64_t t1, uint8_t* out), (alts, t0, t1, out))

#if defined(__GNUC__) && defined(__x86_64__) && (!defined(_WIN32) || defined(DAVU_AVX2_WINDOWS))
// The AVX2 form tests every byte through a 16-entry table of its low four bits
// (d is 0..9; dir is -1, 0, 1 or 9, that is 15, 0, 1 and 9), one table lookup per
// array and shift, so a whole pattern is ANDed in registers and each mask byte is
// written once. Up to eight alternatives share one group of tables, bit a of an
// entry holding alternative a's tests at that array and shift (1 where it has
// none); the tick passes where any bit survives.
struct Tabelas {
    std::vector<const int8_t*> p;  // the array read; at tick t, byte t - k[i]
    std::vector<int64_t> k;
    std::vector<std::array<int8_t, 32>> tab;  // the 16 entries twice, one copy a 128-bit lane
    std::vector<size_t> fim;      // group g holds tables [fim[g - 1], fim[g])
    std::vector<int8_t> bits;     // the bits of group g's alternatives
};

Tabelas tabelas_de(const Alternativas& alts) {
    Tabelas r;
    const size_t na = alts.h.size();
    for (size_t a0 = 0; a0 < na; a0 += 8) {
        const size_t a1 = std::min(na, a0 + 8);
        const size_t ini = r.p.size();
        const auto todos = static_cast<int8_t>(static_cast<uint8_t>((1u << (a1 - a0)) - 1));
        for (size_t a = a0; a < a1; ++a) {
            const auto bit = static_cast<int8_t>(1u << (a - a0));
            for (size_t i = alts.ini[a]; i < alts.ini[a + 1]; ++i) {
                const TesteByte& x = alts.testes[i];
                size_t j = ini;
                while (j < r.p.size() && (r.p[j] != x.src || r.k[j] != x.k)) ++j;
                if (j == r.p.size()) {
                    r.p.push_back(x.src);
                    r.k.push_back(x.k);
                    std::array<int8_t, 32> t;
                    t.fill(todos);
                    r.tab.push_back(t);
                }
                for (int b = 0; b < 16; ++b) {
                    // The byte whose low four bits are b: a digit b, or -1 for 15.
                    const int8_t v = static_cast<int8_t>(b == 15 ? -1 : b);
                    TesteByte y = x;
                    y.src = &v;
                    y.k = 0;
                    if (!testar(y, 0)) {
                        r.tab[j][b] = static_cast<int8_t>(r.tab[j][b] & ~bit);
                        r.tab[j][b + 16] = r.tab[j][b];
                    }
                }
            }
        }
        r.fim.push_back(r.p.size());
        r.bits.push_back(todos);
    }
    return r;
}

// N tables unrolled (the first ones stay in registers, the others are reloaded,
// which costs a load and no branch). With one group of many tables most vectors
// are all false after a few of them (a code passes about one tick in two to
// ten), so from the eighth on, every fourth one, such a vector stops. Returns the
// first tick not done (the last partial vector is left to the caller).
template <int N, bool PARAR>
__attribute__((target("avx2"), always_inline)) inline int64_t padrao_tabelas_corpo(const Tabelas& tb, int64_t t,
                                                                                  int64_t t1, uint8_t* out) {
    const __m256i F = _mm256_set1_epi8(0x0F), UM = _mm256_set1_epi8(1);
    __m256i tab[N], ini[N];
    const int8_t* p[N];
    bool fim[N] = {};
    for (int i = 0; i < N; ++i) {
        tab[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tb.tab[static_cast<size_t>(i)].data()));
        p[i] = tb.p[static_cast<size_t>(i)] - tb.k[static_cast<size_t>(i)];
    }
    // ini[i]: what the AND starts from at table i (a group's first table).
    size_t g = 0;
    for (int i = 0; i < N; ++i) {
        while (tb.fim[g] <= static_cast<size_t>(i)) ++g;
        ini[i] = _mm256_set1_epi8(tb.bits[g]);
        if (tb.fim[g] == static_cast<size_t>(i) + 1) fim[i] = true;
    }
    for (; t + 32 <= t1; t += 32) {
        __m256i r = _mm256_setzero_si256(), m = ini[0];
#pragma GCC unroll 32
        for (int i = 0; i < N; ++i) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[i] + t));
            m = _mm256_and_si256(m, _mm256_shuffle_epi8(tab[i], _mm256_and_si256(x, F)));
            if (PARAR && i >= 7 && i % 4 == 3 && i + 1 < N && _mm256_testz_si256(m, m)) break;
            if (fim[i]) {
                r = _mm256_or_si256(r, m);
                if (i + 1 < N) m = ini[i + 1];
            }
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + t), _mm256_min_epu8(r, UM));
    }
    return t;
}

template <int N>
__attribute__((target("avx2"), noinline)) int64_t padrao_tabelas_n(const Tabelas& tb, int64_t t, int64_t t1,
                                                                   uint8_t* out) {
    if constexpr (N >= 8) {
        if (tb.fim.size() == 1) return padrao_tabelas_corpo<N, true>(tb, t, t1, out);
    }
    return padrao_tabelas_corpo<N, false>(tb, t, t1, out);
}

constexpr size_t MAX_DESENROLADO = 32;
using Desenrolado = int64_t (*)(const Tabelas&, int64_t, int64_t, uint8_t*);
template <size_t... I>
constexpr std::array<Desenrolado, sizeof...(I)> desenrolados(std::index_sequence<I...>) {
    return {&padrao_tabelas_n<static_cast<int>(I) + 1>...};
}
constexpr std::array<Desenrolado, MAX_DESENROLADO> DESENROLADOS =
    desenrolados(std::make_index_sequence<MAX_DESENROLADO>{});

__attribute__((target("avx2"), noinline)) void padrao_tabelas(const Alternativas* alts, int64_t t0, int64_t t1,
                                                              uint8_t* out) {
    const Tabelas tb = tabelas_de(*alts);
    const __m256i F = _mm256_set1_epi8(0x0F), UM = _mm256_set1_epi8(1);
    int64_t t = t0;
    // A group without tables (alternatives without tests) holds everywhere.
    const bool vazio = std::adjacent_find(tb.fim.begin(), tb.fim.end(), std::equal_to<>()) != tb.fim.end() ||
                       tb.fim.front() == 0;
    if (!vazio && tb.p.size() <= MAX_DESENROLADO) t = DESENROLADOS[tb.p.size() - 1](tb, t, t1, out);
    for (; t + 32 <= t1; t += 32) {
        __m256i r = _mm256_setzero_si256();
        size_t i = 0;
        for (size_t g = 0; g < tb.fim.size(); ++g) {
            __m256i m = _mm256_set1_epi8(tb.bits[g]);
            for (; i < tb.fim[g]; ++i) {
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tb.p[i] + (t - tb.k[i])));
                const __m256i tab = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tb.tab[i].data()));
                m = _mm256_and_si256(m, _mm256_shuffle_epi8(tab, _mm256_and_si256(x, F)));
            }
            r = _mm256_or_si256(r, m);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + t), _mm256_min_epu8(r, UM));
    }
    padrao_x86(alts, t, t1, out);
}
#endif

void padrao_rapido(const Alternativas* alts, int64_t t0, int64_t t1, uint8_t* out) {
#if defined(__GNUC__) && defined(__x86_64__) && (!defined(_WIN32) || defined(DAVU_AVX2_WINDOWS))
    if (lanes::avx2_ativo()) {
        padrao_tabelas(alts, t0, t1, out);
        return;
    }
#endif
    padrao(alts, t0, t1, out);
}

// Exact value at tick t, position `pos` of its reading, with the history test.
uint8_t padrao_em(const Alternativas& alts, int64_t t, int64_t pos) {
    for (size_t a = 0; a < alts.h.size(); ++a) {
        if (pos + 1 < alts.h[a]) continue;
        bool ok = true;
        for (size_t i = alts.ini[a]; i < alts.ini[a + 1] && ok; ++i) ok = testar(alts.testes[i], t);
        if (ok) return 1;
    }
    return 0;
}

void _cond_padrao(const Mercado& M, const Json& alts, MascaraGatilhos& res);

}  // namespace

MascaraGatilhos cond_padrao(const Mercado& M, const Json& alts) {
    MascaraGatilhos res;
    cond_padrao(M, alts, res);
    return res;
}

void cond_padrao(const Mercado& M, const Json& alts, MascaraGatilhos& res) {
    try {
        _cond_padrao(M, alts, res);
    } catch (const nlohmann::json::exception& e) {
        // A pattern that parse_padrao did not make.
        throw Falha(std::string("padrão compilado inválido: ") + e.what(), TipoErro::valor);
    }
}

namespace {

// One fused pass: every alternative's tests ANDed and the alternatives ORed a
// block at a time, straight from `d` and `dir`, with no per-tick array of its
// own. The history test of an alternative (hlen >= its length) only fails on the
// first ticks of a reading, which are then evaluated one by one; everywhere else
// every tick it reads lies in the reading of the tick tested.
void _cond_padrao(const Mercado& M, const Json& alts, MascaraGatilhos& res) {
    const size_t T = static_cast<size_t>(M.T);
    if (M.dir.size() != T || M.d.size() != T) {
        throw Falha("série sem os dados dos gatilhos", TipoErro::valor);
    }
    Alternativas comp;
    for (const Json& alt : alts) {
        const std::string& tipo = alt.at(0).get_ref<const std::string&>();
        const Json& corpo = alt.at(1);
        if (tipo == "seq") {
            const std::string& cod = corpo.get_ref<const std::string&>();
            const size_t L = cod.size();
            for (size_t j = 0; j < L; ++j) {
                const unsigned char c = static_cast<unsigned char>(cod[j]);
                if (c >= 128) throw Falha("código de padrão inválido: " + cod, TipoErro::valor);
                const int64_t k = static_cast<int64_t>(L - 1 - j);
                switch (c) {
                    case 'O': comp.testes.push_back({M.d.data(), k, Op::impar, 0}); break;
                    case 'E': comp.testes.push_back({M.d.data(), k, Op::par, 0}); break;
                    case 'U': comp.testes.push_back({M.dir.data(), k, Op::igual, 1}); break;
                    case 'D': comp.testes.push_back({M.dir.data(), k, Op::igual, -1}); break;
                    case 'N': comp.testes.push_back({M.dir.data(), k, Op::igual, 0}); break;
                    default:
                        if (c < '0' || c > '9') throw Falha(std::string("código de padrão inválido: ") + static_cast<char>(c), TipoErro::valor);
                        comp.testes.push_back({M.d.data(), k, Op::igual, static_cast<int8_t>(c - '0')});
                }
            }
            comp.h.push_back(static_cast<int64_t>(L));
        } else {
            int64_t maior = 0;
            for (const Json& teste : corpo) {
                const int64_t n = teste.at(0).get<int64_t>();
                const std::string& op = teste.at(1).get_ref<const std::string&>();
                const int64_t dig = teste.at(2).get<int64_t>();
                if (n < 1) throw Falha("distância de bloco inválida", TipoErro::valor);
                maior = std::max(maior, n);
                // d at t - (n - 1) against the digit. A digit outside -128..127 is
                // decided here: no last digit (0..9) reaches it.
                const Op o = op == ">" ? Op::maior : op == "<" ? Op::menor : Op::igual;
                const int64_t v = std::clamp<int64_t>(dig, -100, 100);
                comp.testes.push_back({M.d.data(), n - 1, o, static_cast<int8_t>(v)});
            }
            comp.h.push_back(maior);
        }
        comp.ini.push_back(comp.testes.size());
    }

    if (comp.h.empty() || T == 0) {
        res.assign(T, 0);
        return;
    }
    // Every byte is written below: the kernel from tick hmax - 1 on, the
    // readings' first ticks one by one.
    res.resize(T);
    // An alternative longer than the series never holds (and a length up to INT64_MAX
    // must not overflow the sums below).
    const int64_t hmax = std::min<int64_t>(*std::max_element(comp.h.begin(), comp.h.end()), static_cast<int64_t>(T) + 1);
    const int64_t TT = static_cast<int64_t>(T);
    // From tick hmax - 1 on, every test reads inside the series.
    if (hmax - 1 < TT) padrao_rapido(&comp, hmax - 1, TT, res.data());
    for (size_t s = 0; s < M.seg_ini.size(); ++s) {
        const int64_t a = M.seg_ini[s];
        const int64_t b = std::min(M.seg_fim[s], a + hmax - 2);
        for (int64_t t = a; t <= b; ++t) res[static_cast<size_t>(t)] = padrao_em(comp, t, t - a);
    }
}

}  // namespace

}  // namespace davu
