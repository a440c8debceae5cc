/*
 * Turns an HH:MM:SS timer pattern, where XX leaves a field open, into a compiled JSON array of
 * three integers or nulls, and uses it to filter epochs. Text goes through compilar_timer, which
 * refuses bad input with a message; the array is then unpacked by timer_de and matched against
 * epochs in UTC arithmetic. Bulk filtering clears entries of a byte mask through an AVX2 loop or a
 * scalar one, and both must agree with timer_casa on every epoch.
 */
#include "validador/backtest/timer.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstring>
#include <string_view>

#include "comum/erros.h"
#include "comum/numeros.h"
#include "comum/texto.h"
#include "comum/unicode.h"
#include "validador/backtest/indicadores.h"

namespace davu {

namespace {

struct Campo {
    std::string_view nome;
    int64_t lim;
};
// The order hour, minute, second is shared by the typed text, the compiled array and the pointer
// list in timer_de; changing it in one place would shift the fields.
constexpr Campo CAMPOS[3] = {{"hora", 23}, {"minuto", 59}, {"segundo", 59}};

// Splits at every ":" (an empty text is one empty field).
std::vector<std::u32string> partir(const std::u32string& s) {
    std::vector<std::u32string> out(1);
    for (char32_t c : s) {
        if (c == U':') out.emplace_back();
        else out.back().push_back(c);
    }
    return out;
}

// "X" or "XX" -> null; one or two decimal digits (any script) within the
// limit -> the value; anything else -> nothing.
std::optional<Json> ler_campo(const std::u32string& f, int64_t lim) {
    if (f == U"X" || f == U"XX") return Json(nullptr);
    // The length counts code points, not UTF-8 bytes, so a non-ASCII digit takes one place. It
    // also bounds v to 99, well before any overflow.
    if (f.empty() || f.size() > 2) return std::nullopt;
    int64_t v = 0;
    for (char32_t c : f) {
        const int x = valor_digito(c);
        if (x < 0) return std::nullopt;
        v = v * 10 + x;
    }
    if (v > lim) return std::nullopt;
    return Json(v);
}

}  // namespace

OuRecusa<Json> compilar_timer(const Json& txt) {
    const std::string s = txt.is_null() ? std::string() : texto_valor(txt);
    // Uppercasing lets "xx" pass as XX, since ler_campo compares with capitals only.
    const std::u32string norm = decodificar_utf8(maiusculas(aparar(s)));
    std::vector<std::u32string> campos = partir(norm);
    // Trims again per field, because the first trim does not reach blanks around the colons, as in
    // "10 : 30 : 00".
    for (auto& f : campos) f = aparar(std::u32string_view(f));
    // A lone field is taken as the second: "10" becomes XX, XX, 10. Two fields, such as "05:10",
    // are not completed and get refused below. Empty text also lands here and then fails as an
    // empty second.
    if (campos.size() == 1) campos.insert(campos.begin(), 2, U"XX");
    if (campos.size() != 3) return Recusa{"TIMER: use HH:MM:SS (ex.: XX:XX:10)"};
    Json out = Json::array();
    for (size_t k = 0; k < 3; ++k) {
        std::optional<Json> v = ler_campo(campos[k], CAMPOS[k].lim);
        if (!v) {
            return Recusa{"TIMER: " + std::string(CAMPOS[k].nome) + " inválido \"" + codificar_utf8(campos[k]) +
                          "\" (use 0 a " + std::to_string(CAMPOS[k].lim) + " ou XX)"};
        }
        out.push_back(std::move(*v));
    }
    // Three open fields would match every epoch, so such a pattern is refused.
    if (out[0].is_null() && out[1].is_null() && out[2].is_null()) {
        return Recusa{"TIMER: defina ao menos o segundo (ex.: XX:XX:10)"};
    }
    return out;
}

Json parse_timer(const Json& txt) { return compilar_timer(txt).ou_lancar(); }

// Gives the canonical form of a pattern: "5" becomes "XX:XX:05". Text that does not compile comes
// back unnormalised instead of raising an error, or as an empty string when falso holds for it.
std::string texto_timer(const Json& txt) {
    const OuRecusa<Json> compilado = compilar_timer(txt);
    if (compilado.recusado()) return falso(txt) ? std::string() : texto_valor(txt);
    const Json& t = *compilado;
    std::string out;
    for (size_t k = 0; k < 3; ++k) {
        if (k > 0) out += ':';
        if (t[k].is_null()) {
            out += "XX";
        } else {
            const int64_t v = t[k].get<int64_t>();
            // Two digits are enough because compilar_timer has capped the value at 23 or 59; 7
            // gives '0' then '7'.
            out += static_cast<char>('0' + v / 10);
            out += static_cast<char>('0' + v % 10);
        }
    }
    return out;
}

// Checks only the shape, an array of three nulls or integers, and throws Falha otherwise. A null
// leaves its optional empty, which later means no condition on that field.
Timer timer_de(const Json& c) {
    if (!c.is_array() || c.size() != 3) throw Falha("timer compilado inválido: " + texto_valor(c), TipoErro::valor);
    Timer t;
    std::optional<int64_t>* alvo[3] = {&t.hora, &t.minuto, &t.segundo};
    for (size_t k = 0; k < 3; ++k) {
        if (c[k].is_null()) continue;
        if (!c[k].is_number_integer()) throw Falha("timer compilado inválido: " + texto_valor(c), TipoErro::valor);
        *alvo[k] = c[k].get<int64_t>();
    }
    return t;
}

// Reference form of the match, with unset fields skipped. Epoch 3661 is 01:01:01. Floor division
// keeps epochs before 1970 on the clock: -1 reads as 23:59:59, where truncating division would
// give negative fields.
bool timer_casa(const Timer& t, int64_t e) {
    if (t.hora && mod_piso(div_piso(e, 3600), 24) != *t.hora) return false;
    if (t.minuto && mod_piso(div_piso(e, 60), 60) != *t.minuto) return false;
    if (t.segundo && mod_piso(e, 60) != *t.segundo) return false;
    return true;
}

namespace {

// One fused pass for the set fields. For 0 <= e < 2^32 (every epoch until 2106)
// the quotients come from 32x32-bit multiplies and shifts, exact there:
// floor(x / 60) = (x * 0x88888889) >> 37 and floor(x / 24) = (x * 0xAAAAAAAB) >> 36
// for any x < 2^32. Other epochs take the floor division one by one.
struct Campos {
    // The flags tell whether a field is set; the value beside a false flag is a filler and is
    // never compared.
    bool h, m, s;
    int64_t hv, mv, sv;
};

inline bool casa(const Campos& c, int64_t e) {
    if (c.h && mod_piso(div_piso(e, 3600), 24) != c.hv) return false;
    if (c.m && mod_piso(div_piso(e, 60), 60) != c.mv) return false;
    if (c.s && mod_piso(e, 60) != c.sv) return false;
    return true;
}

#if defined(__GNUC__) && defined(__x86_64__) && (!defined(_WIN32) || defined(DAVU_AVX2_WINDOWS))
// Byte j of EXPANDE[b] is 1 when bit j of b is set.
constexpr uint32_t expande(int b) {
    uint32_t r = 0;
    for (int j = 0; j < 4; ++j)
        if (b & (1 << j)) r |= uint32_t{1} << (8 * j);
    return r;
}
// Indexed by the four-bit match result of a block: 5 (binary 0101) gives 0x00010001, keeping mask
// bytes 0 and 2 and clearing 1 and 3.
constexpr uint32_t EXPANDE[16] = {expande(0),  expande(1),  expande(2),  expande(3), expande(4),  expande(5),
                                  expande(6),  expande(7),  expande(8),  expande(9), expande(10), expande(11),
                                  expande(12), expande(13), expande(14), expande(15)};

// The target attribute allows AVX2 instructions in this function alone, so it may be called only
// after the processor has been checked, as aplicar_timer does.
__attribute__((target("avx2"), noinline)) void timer_avx2(uint8_t* ok, const int64_t* e, size_t n, Campos c) {
    const __m256i M60 = _mm256_set1_epi64x(0x88888889), M24 = _mm256_set1_epi64x(0xAAAAAAAB);
    const __m256i C60 = _mm256_set1_epi64x(60), C24 = _mm256_set1_epi64x(24);
    const __m256i ALTO = _mm256_set1_epi64x(static_cast<int64_t>(0xFFFFFFFF00000000ull));
    const __m256i H = _mm256_set1_epi64x(c.hv), MI = _mm256_set1_epi64x(c.mv), S = _mm256_set1_epi64x(c.sv);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + i));
        int bits = 0;
        // True when the upper halves of all four epochs are zero. _mm256_mul_epu32 reads only the
        // low 32 bits of each lane, so one negative or larger epoch sends the whole block to casa.
        if (_mm256_testz_si256(x, ALTO)) {
            __m256i r = _mm256_set1_epi64x(-1);
            // For x = 3661, q60 is 61 and the second is 61 - 60 = 1; q3600 is then 1 and the
            // minute is 61 - 60 = 1. Each quotient feeds the next, so hours need the q3600 step
            // even when no minute is set.
            const __m256i q60 = _mm256_srli_epi64(_mm256_mul_epu32(x, M60), 37);
            if (c.s) r = _mm256_and_si256(r, _mm256_cmpeq_epi64(_mm256_sub_epi64(x, _mm256_mul_epu32(q60, C60)), S));
            if (c.m || c.h) {
                const __m256i q3600 = _mm256_srli_epi64(_mm256_mul_epu32(q60, M60), 37);
                if (c.m)
                    r = _mm256_and_si256(
                        r, _mm256_cmpeq_epi64(_mm256_sub_epi64(q60, _mm256_mul_epu32(q3600, C60)), MI));
                if (c.h) {
                    const __m256i q24 = _mm256_srli_epi64(_mm256_mul_epu32(q3600, M24), 36);
                    r = _mm256_and_si256(
                        r, _mm256_cmpeq_epi64(_mm256_sub_epi64(q3600, _mm256_mul_epu32(q24, C24)), H));
                }
            }
            // Each lane is all ones or all zeros, so its sign bit alone carries the result; lane j
            // becomes bit j.
            bits = _mm256_movemask_pd(_mm256_castsi256_pd(r));
        } else {
            for (int j = 0; j < 4; ++j) bits |= casa(c, e[i + static_cast<size_t>(j)]) << j;
        }
        uint32_t w;
        // memcpy moves four mask bytes at once without alignment or aliasing trouble. The AND can
        // only clear entries, so earlier conditions in the mask survive, and entries must be 0 or
        // 1 because only bit 0 is kept.
        std::memcpy(&w, ok + i, 4);
        w &= EXPANDE[bits];
        std::memcpy(ok + i, &w, 4);
    }
    // Handles the last zero to three epochs that do not fill a block.
    for (; i < n; ++i) ok[i] &= static_cast<uint8_t>(casa(c, e[i]));
}
#endif

void timer_x86(uint8_t* ok, const int64_t* e, size_t n, Campos c) {
    for (size_t i = 0; i < n; ++i) {
        const uint64_t u = static_cast<uint64_t>(e[i]);
        bool r;
        // A negative epoch becomes a huge unsigned number in the cast, so this single test sends
        // both negative and too large values to casa.
        if (u < (uint64_t{1} << 32)) {
            const auto x = static_cast<uint32_t>(u);
            const uint32_t q60 = x / 60, q3600 = q60 / 60;
            r = (!c.s || static_cast<int64_t>(x - q60 * 60) == c.sv) &&
                (!c.m || static_cast<int64_t>(q60 - q3600 * 60) == c.mv) &&
                (!c.h || static_cast<int64_t>(q3600 % 24) == c.hv);
        } else {
            r = casa(c, e[i]);
        }
        ok[i] &= static_cast<uint8_t>(r);
    }
}

}  // namespace

// Narrows an existing mask in place, so several conditions can be combined. Only the length common
// to both vectors is visited; mask entries beyond the epochs keep their value.
void aplicar_timer(MascaraGatilhos& ok, const std::vector<int64_t>& e, const Json& compilado) {
    const Timer t = timer_de(compilado);
    const size_t n = std::min(ok.size(), e.size());
    const Campos c{t.hora.has_value(), t.minuto.has_value(), t.segundo.has_value(), t.hora.value_or(0),
                   t.minuto.value_or(0), t.segundo.value_or(0)};
#if defined(__GNUC__) && defined(__x86_64__) && (!defined(_WIN32) || defined(DAVU_AVX2_WINDOWS))
    if (lanes::avx2_ativo()) {
        timer_avx2(ok.data(), e.data(), n, c);
        return;
    }
#endif
    timer_x86(ok.data(), e.data(), n, c);
}

MascaraGatilhos cond_timer(const Mercado& M, const Json& compilado) {
    // Starts with every entry at 1, so that the AND in aplicar_timer leaves just the timer's own
    // result.
    MascaraGatilhos ok(static_cast<size_t>(M.T), 1);
    aplicar_timer(ok, M.e, compilado);
    return ok;
}

}  // namespace davu
