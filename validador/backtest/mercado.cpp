/*
 * Holds one market's ticks and derives from them the readings (runs of ticks at the symbol's
 * regular step), the last digits and the directions. Data comes in through the constructors, which
 * cut the series by epoch and derive from the arrays, or through carregar, which refills an
 * existing object and can work straight from the file's differences without building epochs or
 * prices. Readings always come before prices, because the start of a reading has no direction. The
 * double prices are computed only when p() is first asked for them.
 */
#include "validador/backtest/mercado.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ranges>
#include <cmath>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "comum/arquivos.h"
#include "comum/erros.h"
#include "comum/memoria.h"
#include "comum/numeros.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace davu {

namespace {

// Correctly rounded double of 10^dec (the exact power when it fits, as the
// decimal price text reads back). A count whose power overflows a double has no
// price scale: it fails instead of turning every price into an infinity.
double potencia_dez(int64_t dec) {
    std::string t = "1e" + std::to_string(dec);
    double v = 0.0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || !(v > 0.0) || !std::isfinite(v))
        throw Falha("contagem de decimais fora do alcance: " + std::to_string(dec), TipoErro::valor);
    return v;
}

// The symbol becomes part of a file name, so callers run this before building the path.
void conferir_simbolo(const std::string& sym) {
    if (!simbolo_de_arquivo(sym)) throw Falha("símbolo de mercado inválido: " + sym, TipoErro::valor);
}

}  // namespace

Mercado::Mercado(std::string s, const std::filesystem::path& base, std::optional<int64_t> ini,
                 std::optional<int64_t> fim)
    : sym(std::move(s)) {
    conferir_simbolo(sym);
    montar(ler_mercado(texto_caminho(base / (sym + ".dvt"))), ini, fim);
}

// Takes over the series' arrays instead of copying them; the caller's series is spent afterwards.
Mercado::Mercado(std::string s, SerieTicks&& serie, std::optional<int64_t> ini, std::optional<int64_t> fim)
    : sym(std::move(s)) {
    montar(std::move(serie), ini, fim);
}

Mercado::Mercado(std::string s, const SerieTicks& serie, std::optional<int64_t> ini,
                 std::optional<int64_t> fim)
    : sym(std::move(s)) {
    montar(serie.epochs, serie.precos, serie.decimais, ini, fim);
}

// No cut here: the arrays are taken whole, and only their lengths are compared.
Mercado::Mercado(std::string s, std::vector<int64_t> epochs, std::vector<int64_t> precos, int64_t decimais)
    : sym(std::move(s)) {
    if (epochs.size() != precos.size()) throw Falha("épocas e preços de tamanhos diferentes", TipoErro::valor);
    e = std::move(epochs);
    pi = std::move(precos);
    dec = decimais;
    T = static_cast<int64_t>(e.size());
    if (T > 0) derivar();
}

void Mercado::montar(const std::vector<int64_t>& ep, const std::vector<int64_t>& pr,
                     std::optional<int64_t> decimais, std::optional<int64_t> ini, std::optional<int64_t> fim) {
    // A longer array's tail has no partner and is ignored. The cut is half open and needs
    // ascending epochs: 10, 12, 14, 16 with ini = 11 and fim = 16 give lo = 1 and hi = 3, the
    // ticks 12 and 14.
    const size_t n = std::min(ep.size(), pr.size());
    auto primeiro_ge = [&](int64_t x) {
        return static_cast<size_t>(std::lower_bound(ep.begin(), ep.begin() + static_cast<std::ptrdiff_t>(n), x) -
                                   ep.begin());
    };
    const size_t lo = ini ? primeiro_ge(*ini) : 0;
    const size_t hi = fim ? primeiro_ge(*fim) : n;
    if (lo < hi) {
        e.assign(ep.begin() + static_cast<std::ptrdiff_t>(lo), ep.begin() + static_cast<std::ptrdiff_t>(hi));
        pi.assign(pr.begin() + static_cast<std::ptrdiff_t>(lo), pr.begin() + static_cast<std::ptrdiff_t>(hi));
    }
    if (!decimais) throw Falha("contagem de decimais ausente no mercado " + sym, TipoErro::tipo);
    dec = *decimais;
    T = static_cast<int64_t>(e.size());
    if (T > 0) derivar();
}

namespace {

// Cuts both arrays in place to the ticks with epoch in [ini, fim), keeping
// their capacity.
void cortar(std::vector<int64_t>& ep, std::vector<int64_t>& pr, std::optional<int64_t> ini,
            std::optional<int64_t> fim) {
    const size_t n = std::min(ep.size(), pr.size());
    auto primeiro_ge = [&](int64_t x) {
        return static_cast<size_t>(std::lower_bound(ep.begin(), ep.begin() + static_cast<std::ptrdiff_t>(n), x) -
                                   ep.begin());
    };
    const size_t lo = ini ? primeiro_ge(*ini) : 0;
    const size_t hi = fim ? primeiro_ge(*fim) : n;
    // Both limits were found before this loop, since it changes the epochs they were searched in.
    // The tail goes first, while hi still counts from the old start; hi never exceeds either size,
    // so resize cannot add elements.
    for (std::vector<int64_t>* v : {&ep, &pr}) {
        if (lo >= hi) {
            v->clear();
            continue;
        }
        v->resize(hi);
        v->erase(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(lo));
    }
}

// v.resize(n) where every element is written next: huge pages asked for when
// the array has to grow.
template <class V>
void dimensionar(V& v, size_t n) {
    if (v.capacity() < n) {
        // The old block is given up before the new one is reserved, so nothing is copied and the
        // two are not held together. The old contents are lost, and the page request comes before
        // resize first writes to the block.
        V().swap(v);
        v.reserve(n);
        pedir_paginas_grandes(v.data(), n * sizeof(typename V::value_type));
    }
    v.resize(n);
}

}  // namespace

void Mercado::montar(SerieTicks&& serie, std::optional<int64_t> ini, std::optional<int64_t> fim) {
    if (!serie.decimais) throw Falha("contagem de decimais ausente no mercado " + sym, TipoErro::tipo);
    cortar(serie.epochs, serie.precos, ini, fim);
    // The cut left the original capacity in place. An array that ended up empty is swapped away,
    // and one with slack is asked to shrink, before the market keeps them.
    for (std::vector<int64_t>* v : {&serie.epochs, &serie.precos})
        if (v->empty()) std::vector<int64_t>().swap(*v);
        else if (v->size() < v->capacity()) v->shrink_to_fit();
    e = std::move(serie.epochs);
    pi = std::move(serie.precos);
    dec = *serie.decimais;
    T = static_cast<int64_t>(e.size());
    if (T > 0) derivar();
}

// Refills this object so that its buffers serve one market after another. An invalid symbol fails
// before anything is changed. The epochs are handled first because they fix lo and T, which the
// cut of the prices, digits and directions then follows.
void Mercado::carregar(std::string s, const std::filesystem::path& base, std::optional<int64_t> ini,
                       std::optional<int64_t> fim, LeitorDvt& leitor, bool com_epocas, bool com_precos) {
    conferir_simbolo(s);
    sym = std::move(s);
    // Everything derived is stale from here on, whatever the reading gives.
    T = 0;
    p_feito_ = false;
    liberado_ = false;
    leitor.abrir(texto_caminho(base / (sym + ".dvt")));

    // The ticks kept are [lo, lo + T) of the file's.
    size_t lo = 0;
    if (com_epocas) {
        leitor.epochs(e);
        const size_t n = e.size();
        auto primeiro_ge = [&](int64_t x) {
            return static_cast<size_t>(std::lower_bound(e.begin(), e.end(), x) - e.begin());
        };
        lo = ini ? primeiro_ge(*ini) : 0;
        // An inverted range (fim before ini) becomes an empty one instead of a negative length.
        const size_t hi = std::max(lo, fim ? primeiro_ge(*fim) : n);
        e.resize(hi);
        e.erase(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(lo));
        T = static_cast<int64_t>(e.size());
        if (T > 0) derivar_leituras();
    } else {
        e.clear();
        // Without stored epochs, this call sets T and the readings from the differences and
        // returns where the cut starts in the file.
        lo = derivar_leituras(leitor.diferencas_epochs(), ini, fim);
    }
    const size_t hi = lo + static_cast<size_t>(T);

    // The digits and directions come from the price differences, where they can.
    DiferencasDvt dp;
    if (com_precos) {
        dp = leitor.precos(pi);
    } else {
        pi.clear();
        dp = leitor.diferencas_precos();
    }
    if (!leitor.decimais()) {
        T = 0;
        throw Falha("contagem de decimais ausente no mercado " + sym, TipoErro::tipo);
    }
    dec = *leitor.decimais();
    // Nothing falls in the period: whatever an earlier load left is cleared, with the capacity
    // kept for the next one.
    if (T == 0) {
        for (auto* v : {&seg_ini, &seg_fim, &seg_e0, &seg_ult, &buracos}) v->clear();
        pi.clear();
        d.clear();
        dir.clear();
        return;
    }
    const bool das_diferencas = digitos_das_diferencas_exatos(dp);
    // The shortcut through the differences is not available, so the prices are rebuilt even though
    // the caller did not ask for them; the digits need them.
    if (!com_precos && !das_diferencas) valores_de(dp, pi);
    if (!pi.empty()) {
        pi.resize(hi);
        pi.erase(pi.begin(), pi.begin() + static_cast<std::ptrdiff_t>(lo));
    }
    if (das_diferencas) derivar_precos(dp, lo);
    else derivar_precos();
}

// Grows the buffers ahead of carregar while keeping their contents, unlike dimensionar. n has to
// cover the file's ticks up to the end of the cut, not just those kept, because carregar fills the
// arrays from the file's first tick and trims afterwards.
void Mercado::reservar(size_t n, bool com_epocas, bool com_precos) {
    auto em = [n](auto& v) {
        if (v.capacity() >= n) return;
        std::remove_reference_t<decltype(v)> w;
        w.reserve(n);
        pedir_paginas_grandes(w.data(), n * sizeof(w[0]));
        w.assign(v.begin(), v.end());
        v.swap(w);
    };
    if (com_epocas) em(e);
    if (com_precos) em(pi);
    em(d);
    em(dir);
}

namespace {

// d[t] = pi[t] floor-modulo 10 and dir[t] = the sign of pi[t] - pi[t - 1]
// (dir[0] = NULO), through pointers that the byte stores cannot alias.
void digitos_e_direcoes(const int64_t* __restrict p, int8_t* __restrict d, int8_t* __restrict dir, size_t n) {
    for (size_t t = 0; t < n; ++t) {
        // The remainder takes the sign of the price, and the shifted sign bit adds 10 only when it
        // is negative: -123 gives -3, then 7.
        const int64_t r = p[t] % 10;
        d[t] = static_cast<int8_t>(r + ((r >> 63) & 10));
    }
    if (n > 0) dir[0] = NULO;
    for (size_t t = 1; t < n; ++t) dir[t] = static_cast<int8_t>((p[t] > p[t - 1]) - (p[t] < p[t - 1]));
}

// Calls achou(i), in order, for each difference i that is not v.
template <class F>
void diferentes_de(const DiferencasDvt& dif, int64_t v, F&& achou) {
    const size_t m = dif.m(), w = dif.largura;
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time against v as the differences store it, when it fits.
    const int64_t meio = w == 8 ? 0 : int64_t{1} << (8 * w - 1);
    if (w == 8 || (v >= -meio && v < meio)) {
        unsigned char padrao[16];
        for (size_t j = 0; j < 16; j += w) std::memcpy(padrao + j, &v, w);
        const __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padrao));
        const size_t por_vetor = 16 / w;
        for (; i + por_vetor <= m; i += por_vetor) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dif.dados + i * w));
            // All sixteen bytes match, so no difference in this block is reported. Otherwise the
            // block is checked one by one, which keeps the calls in order.
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, pv)) == 0xFFFF) continue;
            for (size_t j = i; j < i + por_vetor; ++j)
                if (dif[j] != v) achou(j);
        }
    }
#endif
    for (; i < m; ++i)
        if (dif[i] != v) achou(i);
}

#if defined(__SSE2__)
// a + b mod 10, bytes 0..9.
inline __m128i mais_mod10(__m128i a, __m128i b) {
    const __m128i s = _mm_add_epi8(a, b);
    // A sum below 10 wraps to 246 or more after the subtraction, so the unsigned minimum keeps the
    // sum itself: 3 + 4 stays 7, while 7 + 8 = 15 becomes 5.
    return _mm_min_epu8(s, _mm_sub_epi8(s, _mm_set1_epi8(10)));
}
// Eight unsigned words modulo 10: (u * 52429) >> 19 is u / 10 for every 16-bit u.
inline __m128i mod10_u16(__m128i u) {
    // mulhi already drops 16 bits, so a shift by 3 completes the 19. For u = 247 the quotient is
    // 24 and the remainder 7.
    const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(u, _mm_set1_epi16(static_cast<short>(52429))), 3);
    return _mm_sub_epi16(u, _mm_mullo_epi16(q, _mm_set1_epi16(10)));
}
// The running digits of 16 ticks from their differences modulo 10 (r) and the
// digit before them in every byte (vai): a prefix sum modulo 10 in four steps.
inline __m128i digitos16(__m128i r, __m128i vai) {
    // Each step doubles how many differences a byte has summed: 2, 4, 8, then 16. The zeros
    // shifted in change nothing. The first four bytes 3, 4, 5, 6 become 3, 7, 9, 1 and then 3, 7,
    // 2, 8.
    r = mais_mod10(r, _mm_slli_si128(r, 1));
    r = mais_mod10(r, _mm_slli_si128(r, 2));
    r = mais_mod10(r, _mm_slli_si128(r, 4));
    r = mais_mod10(r, _mm_slli_si128(r, 8));
    return mais_mod10(r, vai);
}
// The last byte in all sixteen.
inline __m128i ultimo_em_todos(__m128i x) {
    // Doubling the high bytes puts the last one in both halves of the top word; the two shuffles
    // then spread that word over the high half and over the whole vector.
    x = _mm_unpackhi_epi8(x, x);
    x = _mm_shufflehi_epi16(x, 0xFF);
    return _mm_shuffle_epi32(x, 0xFF);
}
#endif

// d[i + 1] and dir[i + 1] for the differences i < m of 8- or 16-bit width,
// from d[0]: the digit of a price is the last one's plus the difference's,
// modulo 10, and its direction the difference's sign, for prices that never
// wrap around. Sixteen ticks at a time; their offsets from the unsigned range
// (128 and 32768) are 8 modulo 10, so 2 more makes a difference's remainder.
void digitos_por_diferenca(const DiferencasDvt& dif, size_t m, int8_t* __restrict d, int8_t* __restrict dir) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i Z = _mm_setzero_si128(), DOIS = _mm_set1_epi8(2);
    __m128i vai = _mm_set1_epi8(d[0]);
    auto passo = [&](__m128i sinal, __m128i r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dir + 1 + i), sinal);
        const __m128i dig = digitos16(mais_mod10(r, DOIS), vai);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 1 + i), dig);
        vai = ultimo_em_todos(dig);
    };
    if (dif.largura == 1) {
        for (; i + 16 <= m; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dif.dados + i));
            const __m128i u = _mm_xor_si128(x, _mm_set1_epi8(static_cast<char>(0x80)));
            // A comparison yields -1 where true, so this subtraction gives -1 for a negative
            // difference, 1 for a positive one and 0 for none. The bytes are widened because
            // mod10_u16 works on words.
            passo(_mm_sub_epi8(_mm_cmpgt_epi8(Z, x), _mm_cmpgt_epi8(x, Z)),
                  _mm_packus_epi16(mod10_u16(_mm_unpacklo_epi8(u, Z)), mod10_u16(_mm_unpackhi_epi8(u, Z))));
        }
    } else {
        const __m128i M = _mm_set1_epi16(static_cast<short>(0x8000));
        for (; i + 16 <= m; i += 16) {
            const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dif.dados + 2 * i));
            const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dif.dados + 2 * i + 16));
            const __m128i s0 = _mm_sub_epi16(_mm_cmpgt_epi16(Z, x0), _mm_cmpgt_epi16(x0, Z));
            const __m128i s1 = _mm_sub_epi16(_mm_cmpgt_epi16(Z, x1), _mm_cmpgt_epi16(x1, Z));
            passo(_mm_packs_epi16(s0, s1),
                  _mm_packus_epi16(mod10_u16(_mm_xor_si128(x0, M)), mod10_u16(_mm_xor_si128(x1, M))));
        }
    }
#endif
    // Picks up from the last digit the vector loop stored, or from d[0] if it did not run, and
    // finishes the remaining differences.
    int digito = d[i];
    for (; i < m; ++i) {
        const int64_t x = dif[i];
        const int r = static_cast<int>(x % 10);
        digito += r < 0 ? r + 10 : r;
        if (digito >= 10) digito -= 10;
        d[i + 1] = static_cast<int8_t>(digito);
        dir[i + 1] = static_cast<int8_t>((x > 0) - (x < 0));
    }
}

}  // namespace

// A sum that wrapped would shift by 2^64, which is not a multiple of 10, and spoil the digits from
// there on. Differences of at most 16 bits over fewer than 2^46 ticks move a price by less than
// 2^61, so a first price within 2^62 stays in range.
bool digitos_das_diferencas_exatos(const DiferencasDvt& dp) {
    // |price| < 2^62 + 2^46 * 2^15 < 2^63: no running sum wraps around.
    constexpr int64_t LIMITE = int64_t{1} << 62;
    return dp.n > 0 && dp.largura <= 2 && dp.primeiro > -LIMITE && dp.primeiro < LIMITE &&
           static_cast<uint64_t>(dp.n) < (uint64_t{1} << 46);
}

void Mercado::derivar() {
    derivar_leituras();
    derivar_precos();
}

// Needs at least one reading and T already set. Starts 0, 5, 9 with T = 12 give ends 4, 8, 11.
void Mercado::fins_das_leituras() {
    const size_t ns = seg_ini.size();
    seg_fim.resize(ns);
    for (size_t s = 0; s + 1 < ns; ++s) seg_fim[s] = seg_ini[s + 1] - 1;
    seg_fim[ns - 1] = T - 1;
}

void Mercado::derivar_leituras() {
    const size_t n = static_cast<size_t>(T);
    const int64_t st = passo(sym);
    seg_ini.assign(1, 0);
    buracos.clear();
    for (size_t t = 1; t < n; ++t) {
        // Any step other than st opens a new reading, a repeated or backward epoch included. With
        // st = 2, epochs 100, 102, 104, 110, 112 give starts 0 and 3, and the gap is recorded as
        // 110, the first epoch after it.
        if (diferenca_circular(e[t], e[t - 1]) != st) {
            seg_ini.push_back(static_cast<int64_t>(t));
            buracos.push_back(e[t]);
        }
    }
    fins_das_leituras();
    const size_t ns = seg_ini.size();
    seg_e0.resize(ns);
    seg_ult.resize(ns);
    for (size_t s = 0; s < ns; ++s) {
        seg_e0[s] = e[static_cast<size_t>(seg_ini[s])];
        seg_ult[s] = e[static_cast<size_t>(seg_fim[s])];
    }
}

// Gives the same readings as the version over stored epochs, plus the cut, while keeping only one
// entry per reading of the file. Returns the file position of the first tick kept; T and the
// reading lists are relative to it.
size_t Mercado::derivar_leituras(const DiferencasDvt& de, std::optional<int64_t> ini, std::optional<int64_t> fim) {
    T = 0;
    for (auto* v : {&seg_ini, &seg_fim, &seg_e0, &seg_ult, &buracos}) v->clear();
    if (de.n == 0) return 0;
    const int64_t st = passo(sym);
    // The file's readings: where each begins and its first epoch; the epochs
    // in a reading step by st.
    std::vector<int64_t> ini_l{0}, e0_l{de.primeiro};
    diferentes_de(de, st, [&](size_t i) {
        const auto t = static_cast<int64_t>(i) + 1;
        // The epoch just before the break, counted from the start of the current reading, so the
        // breaks must arrive in order. With first epoch 100, st = 2 and differences 2, 2, 6, 2,
        // the break at t = 3 has 104 before it and starts at 110. Unsigned arithmetic lets extreme
        // values wrap with a defined result.
        const uint64_t antes = static_cast<uint64_t>(e0_l.back()) +
                               static_cast<uint64_t>(t - 1 - ini_l.back()) * static_cast<uint64_t>(st);
        ini_l.push_back(t);
        e0_l.push_back(static_cast<int64_t>(antes + static_cast<uint64_t>(de[i])));
    });
    auto epoch = [&](int64_t t) {
        const auto s = static_cast<size_t>(leitura_de(ini_l, t));
        return static_cast<int64_t>(static_cast<uint64_t>(e0_l[s]) +
                                    static_cast<uint64_t>(t - ini_l[s]) * static_cast<uint64_t>(st));
    };
    // The cut as the same search over the array of epochs makes it.
    const auto n = static_cast<int64_t>(de.n);
    const auto ticks = std::views::iota(int64_t{0}, n);
    auto primeiro_ge = [&](int64_t x) {
        // Searches tick positions, working out the epoch of each one probed, so no array of epochs
        // is built.
        return static_cast<int64_t>(std::ranges::lower_bound(ticks, x, std::ranges::less{}, epoch) - ticks.begin());
    };
    const int64_t lo = ini ? primeiro_ge(*ini) : 0;
    const int64_t hi = std::max(lo, fim ? primeiro_ge(*fim) : n);
    T = hi - lo;
    if (T == 0) return static_cast<size_t>(lo);
    // The first kept tick starts a reading even when the cut falls inside one of the file's, and
    // it is not a gap.
    seg_ini.push_back(0);
    seg_e0.push_back(epoch(lo));
    for (size_t s = 1; s < ini_l.size(); ++s) {
        // A reading starting exactly at lo was added above. With file starts 0 and 3, lo = 1 and
        // hi = 5, the result is starts 0 and 2 with one gap.
        if (ini_l[s] <= lo || ini_l[s] >= hi) continue;
        seg_ini.push_back(ini_l[s] - lo);
        seg_e0.push_back(e0_l[s]);
        buracos.push_back(e0_l[s]);
    }
    fins_das_leituras();
    seg_ult.resize(seg_ini.size());
    for (size_t s = 0; s < seg_ini.size(); ++s) seg_ult[s] = epoch(lo + seg_fim[s]);
    return static_cast<size_t>(lo);
}

// Each digit builds on the one before it, so the run starts at the file's first tick even when the
// cut begins later, and the lo leading ticks are dropped afterwards. Ticks past the cut are not
// computed.
void Mercado::derivar_precos(const DiferencasDvt& dp, size_t lo) {
    const size_t n = static_cast<size_t>(T);
    dimensionar(d, lo + n);
    dimensionar(dir, lo + n);
    const int64_t r = dp.primeiro % 10;
    d[0] = static_cast<int8_t>(r + ((r >> 63) & 10));
    dir[0] = NULO;
    digitos_por_diferenca(dp, lo + n - 1, d.data(), dir.data());
    if (lo > 0) {
        d.erase(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(lo));
        dir.erase(dir.begin(), dir.begin() + static_cast<std::ptrdiff_t>(lo));
    }
    // Undoes directions taken across a gap. After a trim it also clears the first tick kept, whose
    // direction came from a dropped tick.
    for (int64_t a : seg_ini) dir[static_cast<size_t>(a)] = NULO;
    p_feito_ = false;
    liberado_ = false;
}

void Mercado::derivar_precos() {
    const size_t n = static_cast<size_t>(T);

    dimensionar(d, n);
    dimensionar(dir, n);
    digitos_e_direcoes(pi.data(), d.data(), dir.data(), n);
    for (int64_t a : seg_ini) dir[static_cast<size_t>(a)] = NULO;

    p_feito_ = false;
    liberado_ = false;
}

// The first call fills the cache, even through a const object; a new load or derivation makes it
// stale. Fails on an empty market and on one loaded without prices.
const std::vector<double>& Mercado::p() const {
    if (!p_feito_) {
        if (T == 0) throw Falha("série sem ticks no período: " + sym, TipoErro::valor);
        if (pi.size() != static_cast<size_t>(T)) throw Falha("preços pedidos sobre série sem preços: " + sym);
        const double div = potencia_dez(dec);
        dimensionar(_p, pi.size());
        // Dividing by the power of ten rounds once when both numbers are exact doubles, so 12345
        // with two decimals gives the double nearest 123.45. Multiplying by 0.01, itself inexact,
        // could miss it.
        for (size_t t = 0; t < pi.size(); ++t) _p[t] = static_cast<double>(pi[t]) / div;
        p_feito_ = true;
    }
    return _p;
}

// Empties only the directions; the epochs, digits, prices and readings that settlement uses stay.
// Deriving the prices again refills dir and resets the flag.
void Mercado::liberar() {
    dir = {};
    liberado_ = true;
}

}  // namespace davu
