#include "validador/backtest/porcentagem.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>

#include "comum/erros.h"
#include "comum/texto.h"
#include "comum/unicode.h"
#include "validador/backtest/indicadores.h"
#include "validador/backtest/mascaras.h"
#include "validador/backtest/numeros_texto.h"
#include "validador/backtest/tabelas.h"

namespace davu {

namespace {

enum class Item { up, down, par, impar, digito };

// A whole decimal number as int() reads it: blanks around, one sign, digits
// of any script with single "_" between two of them. Values beyond a digit
// saturate (they never occur anyway). Nothing when it is no whole number.
std::optional<int64_t> ler_inteiro(const std::string& texto) {
    const std::u32string s = aparar_numero(decodificar_utf8(texto));
    size_t k = 0;
    bool neg = false;
    // At most one sign is consumed here; a second one reaches the digit loop and refuses the text.
    if (k < s.size() && (s[k] == U'+' || s[k] == U'-')) {
        neg = s[k] == U'-';
        ++k;
    }
    int64_t v = 0;
    size_t nd = 0;
    for (; k < s.size(); ++k) {
        const int x = valor_digito(s[k]);
        if (x >= 0) {
            // Stopping the growth avoids overflow while later characters are still checked:
            // "12345" stays at 1234, which is as far from a single digit as the full number.
            if (v < 1000) v = v * 10 + x;
            ++nd;
        } else if (s[k] == U'_' && nd > 0 && k + 1 < s.size() && valor_digito(s[k + 1]) >= 0) {
            // The separator adds nothing and the digit after it is read on the next pass, so "1_2"
            // gives 12 while "1__2" and "1_" are refused.
            continue;
        } else {
            return std::nullopt;
        }
    }
    if (nd == 0) return std::nullopt;
    return neg ? -v : v;
}

int64_t janela(const Json& y) {
    if (y.is_number_integer()) return y.get<int64_t>();
    const double v = js_num(y);
    if (!(v >= 1.0 && v <= 500.0) || v != std::floor(v)) {
        throw Falha("janela da porcentagem inválida: " + texto_valor(y), TipoErro::valor);
    }
    return static_cast<int64_t>(v);
}

// The item over the byte array it reads (dir for UP / DOWN, d otherwise).
struct Item_ {
    Item tipo;
    int8_t alvo;
};
inline uint8_t item_em(const Item_& it, int8_t x) {
    switch (it.tipo) {
        case Item::up: return x == 1;
        case Item::down: return x == -1;
        case Item::par: return (x & 1) == 0;
        case Item::impar: return (x & 1) == 1;
        case Item::digito: return x == it.alvo;
    }
    return 0;
}

// ok[t] = lo <= count <= hi for t >= Y - 1, the count of the item over t-Y+1..t
// kept by adding the tick that enters and removing the one that leaves.
void contar_x86(uint8_t* ok, const int8_t* src, int64_t T, int64_t Y, const Item_& it, int64_t lo, int64_t hi,
                int64_t t0, int64_t c) {
    for (int64_t t = t0; t < T; ++t) {
        c += item_em(it, src[t]) - item_em(it, src[t - Y]);
        ok[t] = lo <= c && c <= hi;
    }
}

#if defined(__x86_64__)
// The plain x86-64 form of the byte-lane count (SSE2 only), 16 ticks a vector.
// The change of the count when the tick `xa` enters and `xb` leaves: -1, 0 or
// 1 in every byte (a compare gives -1 for true, so b - a of the compares).
template <Item I>
inline __attribute__((always_inline)) __m128i variacao16(__m128i xa, __m128i xb, __m128i alvo) {
    const __m128i um = _mm_set1_epi8(1);
    if constexpr (I == Item::up || I == Item::down || I == Item::digito) {
        const __m128i v = I == Item::up ? um : I == Item::down ? _mm_set1_epi8(-1) : alvo;
        return _mm_sub_epi8(_mm_cmpeq_epi8(xb, v), _mm_cmpeq_epi8(xa, v));
    } else if constexpr (I == Item::impar) {
        return _mm_sub_epi8(_mm_and_si128(xa, um), _mm_and_si128(xb, um));
    } else {  // even: (1 - a) - (1 - b)
        return _mm_sub_epi8(_mm_and_si128(xb, um), _mm_and_si128(xa, um));
    }
}

template <Item I>
void contar_sse2_8(uint8_t* ok, const int8_t* src, int64_t T, int64_t Y, int8_t alvo8, int64_t lo, int64_t hi,
                   int64_t t0, int64_t c) {
    const __m128i alvo = _mm_set1_epi8(alvo8), UM = _mm_set1_epi8(1);
    // lo <= n <= hi, with 0 <= lo <= hi <= 255, as n - lo <= hi - lo unsigned.
    const __m128i LO = _mm_set1_epi8(static_cast<char>(lo)), FAIXA = _mm_set1_epi8(static_cast<char>(hi - lo));
    __m128i vai = _mm_set1_epi8(static_cast<char>(c));
    int64_t t = t0;
    for (; t + 16 <= T; t += 16) {
        __m128i d = variacao16<I>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + t)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + t - Y)), alvo);
        d = _mm_add_epi8(d, _mm_slli_si128(d, 1));
        d = _mm_add_epi8(d, _mm_slli_si128(d, 2));
        d = _mm_add_epi8(d, _mm_slli_si128(d, 4));
        d = _mm_add_epi8(d, _mm_slli_si128(d, 8));
        const __m128i n = _mm_add_epi8(d, vai);
        // The last byte in every byte, with SSE2 only.
        __m128i u = _mm_srli_si128(d, 15);
        u = _mm_unpacklo_epi8(u, u);
        u = _mm_shuffle_epi32(_mm_unpacklo_epi16(u, u), 0);
        vai = _mm_add_epi8(vai, u);
        const __m128i x = _mm_sub_epi8(n, LO);
        const __m128i passa = _mm_cmpeq_epi8(_mm_min_epu8(x, FAIXA), x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ok + t), _mm_and_si128(passa, UM));
    }
    c = _mm_cvtsi128_si32(vai) & 0xFF;
    contar_x86(ok, src, T, Y, Item_{I, alvo8}, lo, hi, t, c);
}
#endif

#if defined(__GNUC__) && defined(__x86_64__) && (!defined(_WIN32) || defined(DAVU_AVX2_WINDOWS))
// Every lane set to the vector's last element.
__attribute__((target("avx2"), always_inline)) inline __m256i ultimo(__m256i v, __m256i ult7) {
    return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(v, 0xFF), ult7);
}

// The change of the count when the tick `xa` enters and `xb` leaves: -1, 0 or
// 1 in every byte (a compare gives -1 for true, so b - a of the compares).
template <Item I>
__attribute__((target("avx2"), always_inline)) inline __m256i variacao32(__m256i xa, __m256i xb, __m256i alvo) {
    const __m256i um = _mm256_set1_epi8(1);
    if constexpr (I == Item::up || I == Item::down || I == Item::digito) {
        const __m256i v = I == Item::up ? um : I == Item::down ? _mm256_set1_epi8(-1) : alvo;
        return _mm256_sub_epi8(_mm256_cmpeq_epi8(xb, v), _mm256_cmpeq_epi8(xa, v));
    } else if constexpr (I == Item::impar) {
        return _mm256_sub_epi8(_mm256_and_si256(xa, um), _mm256_and_si256(xb, um));
    } else {  // even: (1 - a) - (1 - b)
        return _mm256_sub_epi8(_mm256_and_si256(xb, um), _mm256_and_si256(xa, um));
    }
}

// Running sums of 32 byte lanes, wrapping: exact while each sum fits a byte (a
// count up to 255, or a sum of at most 32 changes of -1, 0 or 1).
__attribute__((target("avx2"), always_inline)) inline __m256i soma_corrida8(__m256i d) {
    // Within each 64-bit lane by bit shifts (the vector ALUs, not the shuffle
    // unit), then each lane's last byte carried into the lanes after it.
    d = _mm256_add_epi8(d, _mm256_slli_epi64(d, 8));
    d = _mm256_add_epi8(d, _mm256_slli_epi64(d, 16));
    d = _mm256_add_epi8(d, _mm256_slli_epi64(d, 32));
    const __m256i ult = _mm256_shuffle_epi8(d, _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 7, 7, 7, 7, 7, 7, 7, 7,
                                                                 -1, -1, -1, -1, -1, -1, -1, -1, 7, 7, 7, 7, 7, 7, 7, 7));
    d = _mm256_add_epi8(d, ult);
    const __m256i baixo = _mm256_shuffle_epi8(d, _mm256_set1_epi8(15));
    return _mm256_add_epi8(d, _mm256_permute2x128_si256(baixo, baixo, 0x08));
}

// Windows of at most 255 ticks: the count itself fits a byte lane, 32 ticks a
// vector: the changes of the count (the tick that enters less the one that
// leaves), their running sums plus the count before the step, compared with the
// range of passing counts as unsigned bytes.
template <Item I>
__attribute__((target("avx2"), noinline)) void contar_avx2_8(uint8_t* ok, const int8_t* src, int64_t T, int64_t Y,
                                                            int8_t alvo8, int64_t lo, int64_t hi, int64_t t0,
                                                            int64_t c) {
    const __m256i alvo = _mm256_set1_epi8(alvo8), UM = _mm256_set1_epi8(1), B15 = _mm256_set1_epi8(15);
    // lo <= n <= hi, with 0 <= lo <= hi <= 255, as n - lo <= hi - lo unsigned.
    const __m256i LO = _mm256_set1_epi8(static_cast<char>(lo)), FAIXA = _mm256_set1_epi8(static_cast<char>(hi - lo));
    __m256i vai = _mm256_set1_epi8(static_cast<char>(c));
    int64_t t = t0;
    for (; t + 32 <= T; t += 32) {
        const __m256i s = soma_corrida8(variacao32<I>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + t)),
                                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + t - Y)),
                                                      alvo));
        const __m256i n = _mm256_add_epi8(s, vai);
        vai = _mm256_add_epi8(vai, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(s, 0xFF), B15));
        const __m256i x = _mm256_sub_epi8(n, LO);
        const __m256i passa = _mm256_cmpeq_epi8(_mm256_min_epu8(x, FAIXA), x);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ok + t), _mm256_and_si256(passa, UM));
    }
    c = static_cast<uint8_t>(_mm256_extract_epi8(vai, 0));
    contar_x86(ok, src, T, Y, Item_{I, alvo8}, lo, hi, t, c);
}

// Windows of 256..600 ticks: the running sums of the 32 changes of a step stay
// within -32..32, so they are taken in byte lanes as above, then widened to
// 16-bit lanes (a count never passes Y <= 600) and added to the count before
// the step. Only one add a step carries the count on.
template <Item I>
__attribute__((target("avx2"), noinline)) void contar_avx2(uint8_t* ok, const int8_t* src, int64_t T, int64_t Y,
                                                          int8_t alvo8, int64_t lo, int64_t hi, int64_t t0,
                                                          int64_t c) {
    const __m256i alvo = _mm256_set1_epi8(alvo8);
    const __m256i ULT7 = _mm256_setr_epi8(14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15,
                                          14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15);
    const __m256i LO = _mm256_set1_epi16(static_cast<int16_t>(lo - 1));
    const __m256i HI = _mm256_set1_epi16(static_cast<int16_t>(hi));
    const __m256i UM = _mm256_set1_epi8(1);
    __m256i vai = _mm256_set1_epi16(static_cast<int16_t>(c));
    int64_t t = t0;
    for (; t + 32 <= T; t += 32) {
        const __m256i s = soma_corrida8(variacao32<I>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + t)),
                                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + t - Y)),
                                                      alvo));
        const __m256i s1 = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(s));
        const __m256i s2 = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(s, 1));
        const __m256i n1 = _mm256_add_epi16(s1, vai), n2 = _mm256_add_epi16(s2, vai);
        vai = _mm256_add_epi16(vai, ultimo(s2, ULT7));
        const __m256i p1 = _mm256_andnot_si256(_mm256_cmpgt_epi16(n1, HI), _mm256_cmpgt_epi16(n1, LO));
        const __m256i p2 = _mm256_andnot_si256(_mm256_cmpgt_epi16(n2, HI), _mm256_cmpgt_epi16(n2, LO));
        // packs interleaves the 128-bit halves: 0xD8 puts them back in order.
        const __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi16(p1, p2), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ok + t), _mm256_and_si256(p, UM));
    }
    c = static_cast<int16_t>(_mm256_extract_epi16(vai, 0));
    contar_x86(ok, src, T, Y, Item_{I, alvo8}, lo, hi, t, c);
}

template <Item I>
void contar_avx2_escolha(uint8_t* ok, const int8_t* src, int64_t T, int64_t Y, int8_t alvo8, int64_t lo, int64_t hi,
                         int64_t t0, int64_t c) {
    if (Y <= 255) contar_avx2_8<I>(ok, src, T, Y, alvo8, lo, hi, t0, c);
    else contar_avx2<I>(ok, src, T, Y, alvo8, lo, hi, t0, c);
}
#endif

// f(std::integral_constant<Item, i>{}): a kernel picked by the item at compile time.
template <class F>
void por_item(Item i, F&& f) {
    switch (i) {
        case Item::up: f(std::integral_constant<Item, Item::up>{}); return;
        case Item::down: f(std::integral_constant<Item, Item::down>{}); return;
        case Item::par: f(std::integral_constant<Item, Item::par>{}); return;
        case Item::impar: f(std::integral_constant<Item, Item::impar>{}); return;
        case Item::digito: f(std::integral_constant<Item, Item::digito>{}); return;
    }
}

void contar(uint8_t* ok, const int8_t* src, int64_t T, int64_t Y, const Item_& it, int64_t lo, int64_t hi) {
    // The first window, t = Y - 1.
    int64_t c = 0;
    for (int64_t t = 0; t < Y; ++t) c += item_em(it, src[t]);
    ok[Y - 1] = lo <= c && c <= hi;
#if defined(__GNUC__) && defined(__x86_64__) && (!defined(_WIN32) || defined(DAVU_AVX2_WINDOWS))
    if (lanes::avx2_ativo()) {
        por_item(it.tipo, [&](auto I) { contar_avx2_escolha<I.value>(ok, src, T, Y, it.alvo, lo, hi, Y, c); });
        return;
    }
#endif
#if defined(__x86_64__)
    if (Y <= 255) {
        por_item(it.tipo, [&](auto I) { contar_sse2_8<I.value>(ok, src, T, Y, it.alvo, lo, hi, Y, c); });
        return;
    }
#endif
    contar_x86(ok, src, T, Y, it, lo, hi, Y, c);
}

}  // namespace

MascaraGatilhos cond_pct(const Mercado& M, const Json& c) {
    if (!c.is_object()) throw Falha("condição de porcentagem inválida: " + texto_valor(c), TipoErro::valor);
    const size_t T = static_cast<size_t>(M.T);
    if (M.dir.size() != T || M.d.size() != T) {
        throw Falha("série sem os dados dos gatilhos", TipoErro::valor);
    }
    auto valor = [&](const char* k) { return c.contains(k) ? c[k] : Json(nullptr); };

    const std::string it = texto_valor(valor("percent_item"));
    Item item = Item::digito;
    int64_t alvo = 0;
    if (it == "UP") item = Item::up;
    else if (it == "DOWN") item = Item::down;
    else if (it == "EVEN") item = Item::par;
    else if (it == "ODD") item = Item::impar;
    else {
        std::optional<int64_t> v = ler_inteiro(it);
        if (!v) throw Falha("Item da porcentagem inválido: " + it, TipoErro::valor);
        alvo = *v;
    }

    const int64_t Y = janela(valor("percent_window"));
    if (Y < 1) throw Falha("janela da porcentagem inválida: " + texto_valor(valor("percent_window")), TipoErro::valor);
    const double X = js_num(valor("percent_count"));

    const Json op = valor("percent_operator");
    const bool exato = op.is_string() && op.get_ref<const std::string&>() == "EXATAMENTE";
    const bool maior = op.is_string() && op.get_ref<const std::string&>() == "MAIOR OU IGUAL";

    MascaraGatilhos ok(T, 0);
    // A tick needs Y ticks of its reading (hlen >= Y), so with Y > T none passes.
    if (Y > static_cast<int64_t>(T) || Y > HIST_MAX) return ok;
    // The counts 0..Y that pass, as a range of whole numbers (empty when lo > hi).
    int64_t lo = 0, hi = Y;
    if (std::isnan(X)) {
        lo = 1, hi = 0;
    } else if (exato) {
        if (X != std::floor(X) || X < 0.0 || X > static_cast<double>(Y)) lo = 1, hi = 0;
        else lo = hi = static_cast<int64_t>(X);
    } else if (maior) {
        if (X > static_cast<double>(Y)) lo = Y + 1;
        else if (X > 0.0) lo = static_cast<int64_t>(std::ceil(X));
    } else {
        if (X < 0.0) hi = -1;
        else if (X < static_cast<double>(Y)) hi = static_cast<int64_t>(std::floor(X));
    }
    if (lo > hi) return ok;

    const Item_ qual{item, static_cast<int8_t>(std::clamp<int64_t>(alvo, -100, 100))};
    const int8_t* src = (item == Item::up || item == Item::down) ? M.dir.data() : M.d.data();
    contar(ok.data(), src, static_cast<int64_t>(T), Y, qual, lo, hi);
    zerar_inicio_leituras(ok, M, Y);
    return ok;
}

}  // namespace davu
