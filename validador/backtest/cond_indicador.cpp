/*
 * Turns one rule's indicator condition into a mask with a 0 or 1 for each tick. cond_indicador
 * reads the code, condition name and parameters from the rule's Json, computes the indicator over
 * the whole series and compares it with the price, a threshold or its own previous value. Moving
 * averages and BBA share _ma_cond; the other codes compare in place. Ticks where an indicator is
 * still NaN must end as 0, which follows from NaN comparisons being false and, for BB and MACD,
 * from an explicit clearing step. The first tick of each segment is cleared last.
 */
#include "validador/backtest/cond_indicador.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "comum/erros.h"
#include "validador/backtest/bandas.h"
#include "validador/backtest/janelas.h"
#include "validador/backtest/medias.h"

namespace davu {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool comeca(std::string_view s, std::string_view pre) { return s.substr(0, pre.size()) == pre; }
// The size test must come first: with a shorter `s` the subtraction would wrap and substr would
// throw.
bool termina(std::string_view s, std::string_view suf) {
    return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

// Missing, non-string and empty values all come back as an empty string; tem_texto tells whether a
// string was there.
std::string texto(const Json& c, const char* chave) {
    auto it = c.find(chave);
    if (it == c.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

bool tem_texto(const Json& c, const char* chave) {
    auto it = c.find(chave);
    return it != c.end() && it->is_string();
}

// The rule line stores whole periods of at least 1; anything else is read as 1
// or clamped, never converted out of range.
int64_t inteiro(const Json& c, const char* chave) {
    auto it = c.find(chave);
    if (it == c.end() || !it->is_number()) return 1;
    // Must precede the signed test, which is also true for unsigned values: 2^63 read as signed
    // would turn negative and end up as 1.
    if (it->is_number_unsigned()) return static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX));
    if (it->is_number_integer()) return std::max<int64_t>(it->get<int64_t>(), 1);
    const double v = it->get<double>();
    // Written as a negation so that NaN also gives 1.
    if (!(v >= 1.0)) return 1;
    // Casting a double beyond the int64 range is undefined, so the cut lies just under 2^63; below
    // it the fraction is dropped, and 2.9 becomes 2.
    if (v >= 9.2e18) return INT64_MAX;
    return static_cast<int64_t>(v);
}

// A missing number becomes NaN, which makes later comparisons false: a rule without its threshold
// or deviation gives no triggers.
double real(const Json& c, const char* chave) {
    auto it = c.find(chave);
    if (it == c.end() || !it->is_number()) return NaN;
    return it->get<double>();
}

template <class F>
MascaraGatilhos mascara(size_t T, F f) {
    MascaraGatilhos m(T);
    for (size_t t = 0; t < T; ++t) m[t] = f(t) ? 1 : 0;
    return m;
}

[[noreturn]] void nome_invalido(const std::string& cod, const std::string& nome) {
    throw Falha(cod + ": condição de indicador desconhecida: " + nome, TipoErro::valor);
}

}  // namespace

// All four comparisons are strict, so a price equal to the line, or a line that did not move,
// gives 0. Price conditions match by prefix and slope conditions by suffix, so the rest of the
// name may vary. An unmatched name gives an all-zero mask and no error. The three vectors must
// have equal length.
MascaraGatilhos _ma_cond(const std::vector<double>& x, const std::vector<double>& v,
                         const std::vector<double>& prev, std::string_view cond) {
    const size_t T = x.size();
    if (comeca(cond, "PREÇO ACIMA")) return mascara(T, [&](size_t t) { return x[t] > v[t]; });
    if (comeca(cond, "PREÇO ABAIXO")) return mascara(T, [&](size_t t) { return x[t] < v[t]; });
    if (termina(cond, "SUBINDO")) return mascara(T, [&](size_t t) { return v[t] > prev[t]; });
    if (termina(cond, "DESCENDO")) return mascara(T, [&](size_t t) { return v[t] < prev[t]; });
    return MascaraGatilhos(T, 0);
}

MascaraGatilhos cond_indicador(const Mercado& M, const Json& c) {
    const bool tem_cod = tem_texto(c, "indicator");
    const std::string cod = texto(c, "indicator");
    const std::string nome = texto(c, "indicator_condition");
    const int64_t n = inteiro(c, "indicator_period");
    const std::vector<double>& x = M.p();
    const size_t T = x.size();
    // Refuses a market whose dir no longer matches the prices in length, before any indicator is
    // computed.
    if (M.dir.size() != T) throw Falha("condição de indicador sobre série liberada: " + M.sym);
    MascaraGatilhos m;

    if (tem_cod && (cod == "SMA" || cod == "SMAA" || cod == "EMA" || cod == "EMAA")) {
        // The prefix covers both SMA and SMAA; what is left here is EMA or EMAA.
        const AlgoMedia al = comeca(cod, "SMA") ? _alg_sma(n) : _alg_ema(n);
        const Janelas j = _janelas(M, al);
        m = _ma_cond(x, j.ult[0], j.pen[0], nome);
    } else if (tem_cod && cod == "BB") {
        const Bandas b = _bb(M, n, real(c, "indicator_deviation"));
        const std::vector<double>&up = b.superior, &lo = b.inferior;
        // The limits are inclusive, so a price exactly on a band counts both as inside and as
        // outside.
        if (nome == "PREÇO ACIMA BANDA SUPERIOR")
            m = mascara(T, [&](size_t t) { return x[t] >= up[t]; });
        else if (nome == "PREÇO ABAIXO BANDA INFERIOR")
            m = mascara(T, [&](size_t t) { return x[t] <= lo[t]; });
        else if (nome == "PREÇO DENTRO DAS BANDAS")
            m = mascara(T, [&](size_t t) { return x[t] >= lo[t] && x[t] <= up[t]; });
        else if (nome == "PREÇO FORA DAS BANDAS")
            m = mascara(T, [&](size_t t) { return x[t] >= up[t] || x[t] <= lo[t]; });
        else
            nome_invalido(cod, nome);
        // Testing the upper band is enough: both bands begin at the same tick, n - 1.
        for (size_t t = 0; t < T; ++t) m[t] &= std::isnan(up[t]) ? 0 : 1;
    } else if (tem_cod && cod == "BBA") {
        const Bandas b = _bb(M, n, real(c, "indicator_deviation"));
        const std::string linha = texto(c, "indicator_line");
        // Any other line name, or none, selects the middle band. The reference binds to a member
        // of `b`, so no vector is copied.
        const std::vector<double>& v = tem_texto(c, "indicator_line") && linha == "SUPERIOR"   ? b.superior
                                       : tem_texto(c, "indicator_line") && linha == "INFERIOR" ? b.inferior
                                                                                               : b.media;
        m = _ma_cond(x, v, _desl(v, 1, NaN), nome);
    } else if (tem_cod && (cod == "RSI" || cod == "RSIA")) {
        const std::vector<double> r = _rsi(M, n);
        const double lim = real(c, "indicator_threshold");
        // Every other condition name is read as "less than or equal". Before tick n the RSI is NaN
        // and both tests fail.
        if (nome == "RSI MAIOR OU IGUAL")
            m = mascara(T, [&](size_t t) { return r[t] >= lim; });
        else
            m = mascara(T, [&](size_t t) { return r[t] <= lim; });
    } else if (tem_cod && cod == "MACD") {
        const AlgoMedia al =
            _alg_macd(inteiro(c, "indicator_fast"), inteiro(c, "indicator_slow"), inteiro(c, "indicator_signal"));
        const Janelas j = _janelas(M, al);
        // m1 and s1 are the current MACD and signal, m0 and s0 the ones before. A crossing needs
        // both pairs: 1.0 against 1.0 and then 1.2 against 1.1 is an upward cross, since touching
        // counts as not yet above.
        const std::vector<double>&m1 = j.ult[0], &s1 = j.ult[1], &m0 = j.pen[0], &s0 = j.pen[1];
        if (nome == "MACD ACIMA DO SIGNAL")
            m = mascara(T, [&](size_t t) { return m1[t] > s1[t]; });
        else if (nome == "MACD ABAIXO DO SIGNAL")
            m = mascara(T, [&](size_t t) { return m1[t] < s1[t]; });
        else if (nome == "HISTOGRAMA POSITIVO")
            m = mascara(T, [&](size_t t) { return m1[t] - s1[t] > 0; });
        else if (nome == "HISTOGRAMA NEGATIVO")
            m = mascara(T, [&](size_t t) { return m1[t] - s1[t] < 0; });
        else if (nome == "CRUZOU PARA CIMA")
            m = mascara(T, [&](size_t t) { return m0[t] <= s0[t] && m1[t] > s1[t]; });
        else if (nome == "CRUZOU PARA BAIXO")
            m = mascara(T, [&](size_t t) { return m0[t] >= s0[t] && m1[t] < s1[t]; });
        else
            nome_invalido(cod, nome);
        // Requires the previous signal even for conditions that use only current values, so all
        // MACD conditions become possible at the same tick.
        for (size_t t = 0; t < T; ++t) m[t] &= (std::isnan(s0[t]) || std::isnan(s1[t])) ? 0 : 1;
    } else {
        // An absent or unknown indicator code gives no triggers instead of an error.
        m.assign(T, 0);
    }

    // No indicator condition holds at the first tick of a reading.
    for (int64_t a : M.seg_ini) m[static_cast<size_t>(a)] = 0;
    return m;
}

}  // namespace davu
