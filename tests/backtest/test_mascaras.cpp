// Pattern, timer and percentage masks against plain per-tick references that
// follow the rules literally (shifted arrays, hlen), on random series with gaps,
// in both forms of the kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "comum/json.h"
#include "indicadores_fixture.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/padrao.h"
#include "validador/backtest/porcentagem.h"
#include "validador/backtest/timer.h"

using davu::Json;
using davu::MascaraGatilhos;
using davu::Mercado;

namespace {

// An "R_" series (step 2 s) of readings of random lengths, cut by every kind of
// break (a longer step, a 1 s step, a repeated epoch); prices a walk of small
// steps so that up, down and unchanged ticks and every digit occur.
Mercado serie(std::mt19937_64& g, int64_t T, int64_t epoca0) {
    std::uniform_int_distribution<int> passo(-2, 2), quebra(0, 2), leitura(1, 90);
    std::vector<int64_t> e, p;
    // resta counts down the ticks left in the current reading. Prices start at 500000 and move by
    // at most 2 a tick, so they stay positive even over 9000 ticks.
    int64_t ep = epoca0, preco = 500'000, resta = leitura(g);
    for (int64_t t = 0; t < T; ++t) {
        e.push_back(ep);
        p.push_back(preco);
        if (--resta == 0) {
            // About one new reading in three is stretched twentyfold, up to 1800 ticks. Without
            // that, readings would end at 90 ticks and the windows of 254 to 600 would have no
            // ticks to hold on in these series.
            resta = leitura(g) * (quebra(g) == 0 ? 20 : 1);
            const int q = quebra(g);
            // The normal step is 2, so adding 7, 1 or 0 makes the next tick open a new reading.
            // The price walks on across the break, so only the epochs give it away.
            ep += q == 0 ? 7 : q == 1 ? 1 : 0;
        } else {
            ep += 2;
        }
        preco += passo(g);
    }
    return Mercado("R_50", e, p, 2);
}

// The rules as written: one shifted truth array per code or test, ANDed, ORed.
MascaraGatilhos ref_padrao(const Mercado& M, const Json& alts) {
    const size_t T = static_cast<size_t>(M.T);
    MascaraGatilhos res(T, 0);
    for (const Json& alt : alts) {
        MascaraGatilhos m(T, 1);
        // h becomes the number of ticks the alternative looks at, counting the trigger tick
        // itself.
        int64_t h = 0;
        if (alt[0] == "seq") {
            const std::string cod = alt[1].get<std::string>();
            const size_t L = cod.size();
            for (size_t j = 0; j < L; ++j) {
                std::vector<uint8_t> a(T);
                for (size_t t = 0; t < T; ++t) {
                    const int d = M.d[t], dr = M.dir[t];
                    const char c = cod[j];
                    a[t] = c == 'O' ? d % 2 == 1 : c == 'E' ? d % 2 == 0 : c == 'U' ? dr == 1 : c == 'D' ? dr == -1
                           : c == 'N' ? dr == 0 : d == c - '0';
                }
                // The last code falls on the trigger tick and earlier codes further back. In
                // "UD5", U is shifted by 2, D by 1 and 5 by 0. The fill of 0 makes a tick without
                // enough past fail.
                const std::vector<uint8_t> s = davu::_desl(a, static_cast<int64_t>(L - 1 - j), uint8_t{0});
                for (size_t t = 0; t < T; ++t) m[t] &= s[t];
            }
            h = static_cast<int64_t>(L);
        } else {
            for (const Json& x : alt[1]) {
                const int64_t n = x[0].get<int64_t>(), dig = x[2].get<int64_t>();
                const std::string op = x[1].get<std::string>();
                // Distances count from 1: D1 is the trigger tick itself and D3 reads two ticks
                // back. The fill is a real digit, 0, so D2<1 looks true at tick 0; only the hlen
                // test below rejects it.
                const std::vector<int8_t> dd = davu::_desl(M.d, n - 1, int8_t{0});
                for (size_t t = 0; t < T; ++t)
                    m[t] &= op == ">" ? dd[t] > dig : op == "<" ? dd[t] < dig : dd[t] == dig;
                h = std::max(h, n);
            }
        }
        // The shifts go by index and cross gaps freely, so a match counts only if the tick's own
        // reading holds at least h ticks. Alternatives are ORed, each checked against its own h.
        for (size_t t = 0; t < T; ++t) res[t] |= m[t] & (M.hlen(static_cast<int64_t>(t)) >= h);
    }
    return res;
}

std::string seq_aleatoria(std::mt19937_64& g) {
    static const char CODIGOS[] = "OEUDN0123456789";
    std::uniform_int_distribution<int> tam(1, 30), cod(0, 14), poucos(0, 4);
    std::string s;
    // A third of the strings take a fresh length of 1 to 30; the others have 1 to 5 codes, which
    // match often enough for the masks to hold ones.
    const int L = tam(g) > 20 ? tam(g) : poucos(g) + 1;  // mostly short, some up to 30
    // The condition and the chosen branch draw separately. Two draws in three give one of the five
    // letters and the rest any of the 15 codes, so 7 codes in 9 are letters. A digit holds far
    // more rarely than a parity or a direction.
    for (int i = 0; i < L; ++i) s += CODIGOS[cod(g) < 10 ? cod(g) % 5 : cod(g)];
    return s;
}

std::string bloco_aleatorio(std::mt19937_64& g) {
    std::uniform_int_distribution<int> itens(1, 4), dist(1, 50), perto(1, 5), dig(0, 9), op(0, 2);
    std::string s = "(";
    const int n = itens(g);
    for (int i = 0; i < n; ++i) {
        if (i) s += ",";
        // The first op(g) picks the range of the distance, up to 50 one time in three and
        // otherwise up to 5; the second picks the operator by its index in "><=". Items may
        // contradict each other, and then both sides must give an empty mask.
        s += "D" + std::to_string(op(g) == 0 ? dist(g) : perto(g)) + "><="[op(g)] + std::to_string(dig(g));
    }
    return s + ")";
}

}  // namespace

TEST(Mascaras, PadraoIgualAReferencia) {
    std::mt19937_64 g(11);
    std::uniform_int_distribution<int> alts(1, 4), tipo(0, 2);
    for (const bool avx2 : {true, false}) {
        // The object is named so that it lives to the end of the loop body; an unnamed temporary
        // would be destroyed before the first mask is computed.
        const davu::teste::FormaKernels forma(avx2);
        // The lengths include series shorter than most patterns and values just below and above 32
        // and 4096, so that whole vectors, leftover ticks and series with no whole vector are all
        // compared.
        for (const int64_t T : {1, 2, 3, 17, 31, 33, 64, 100, 4095, 4097, 9000}) {
            const Mercado M = serie(g, T, 1'700'000'000);
            for (int rep = 0; rep < 12; ++rep) {
                std::string txt;
                const int na = alts(g);
                for (int a = 0; a < na; ++a) txt += (a ? ";" : "") + (tipo(g) == 0 ? bloco_aleatorio(g) : seq_aleatoria(g));
                // Both sides receive the same parsed alternatives, so a difference here comes from
                // evaluating the masks and not from reading the text.
                const Json alt = davu::parse_padrao(Json(txt)).alts;
                const MascaraGatilhos r = ref_padrao(M, alt), f = davu::cond_padrao(M, alt);
                ASSERT_EQ(r, f) << "avx2 " << avx2 << " T " << T << " padrão " << txt;
            }
        }
    }
}

// Long patterns that hold on long stretches, and ones that fail only on their
// last codes: a vector of ticks may stop early only once all of it has failed.
// Then patterns of many alternatives.
TEST(Mascaras, PadraoLongoIgualAReferencia) {
    std::mt19937_64 g(3);
    // A bump hits about one tick in 401 and lifts that tick alone by 3. The price then rises by 4
    // and falls by 2, which breaks the run of U, and the bumped tick has the wrong digit and
    // parity.
    std::uniform_int_distribution<int> falha(0, 400);
    const int64_t T = 5000;
    std::vector<int64_t> e, p;
    for (int64_t t = 0; t < T; ++t) {
        e.push_back(1'700'000'000 + 2 * t);
        // Up by 1 each tick (digits 0..9 in turn, parity alternating), with rare
        // breaks of the run.
        p.push_back(500'000 + t + (falha(g) == 0 ? 3 : 0));
    }
    const Mercado M("R_50", e, p, 2);
    // The patterns ending in EEE and in UD differ from the regular run only at their end. They can
    // hold on the tick after a bump, where three equal parities meet or the price falls, provided
    // the ticks before are unbroken. A kernel that gives up on a vector too early would lose those
    // single matches.
    const char* padroes[] = {"OEOEOEOEOEOEOEOEOEOEOEOEOEOEOE", "EOEOEOEOEOEOEOEOEOEOEOEOEOEOEO",
                             "012345678901234567890123456789", "UUUUUUUUUUUUUUUUUUUUUUUUUUUUU",
                             "OEOEOEOEOEOEOEOEOEOEOEOEOEOEEE", "UUUUUUUUUUUUUUUUUUUUUUUUUUUUD", "0123456789"};
    for (const bool avx2 : {true, false}) {
        const davu::teste::FormaKernels forma(avx2);
        for (const char* txt : padroes) {
            const Json alt = davu::parse_padrao(Json(txt)).alts;
            const MascaraGatilhos r = ref_padrao(M, alt), f = davu::cond_padrao(M, alt);
            ASSERT_EQ(r, f) << "avx2 " << avx2 << " padrão " << txt;
        }
    }
    // More than eight alternatives: several groups of tables.
    const Mercado R = serie(g, 3000, 1'700'000'000);
    // The lists hold 9, 10, 12 and 16 alternatives, so the second group of eight is filled with
    // one, two, four and eight. The list of all ten digits must hold at every tick.
    const char* muitas[] = {"0;1;2;3;4;5;6;7;8", "0;1;2;3;4;5;6;7;8;9", "UU;DD;NN;OO;EE;U0;D1;N2;O3;E4;(D3>7);(D2<1,D5=4)",
                            "UUD;DDU;7O;8E;9N;00;11;22;33;44;55;66;77;88;99;OEOEOEOEOEOE"};
    for (const bool avx2 : {true, false}) {
        const davu::teste::FormaKernels forma(avx2);
        for (const char* txt : muitas) {
            const Json alt = davu::parse_padrao(Json(txt)).alts;
            ASSERT_EQ(ref_padrao(R, alt), davu::cond_padrao(R, alt)) << "avx2 " << avx2 << " padrão " << txt;
        }
    }
}

TEST(Mascaras, TimerIgualAReferencia) {
    // Epochs around 0, negative ones, around 2^32 and far beyond it.
    const int64_t origens[] = {-200'000, -7, 0, 1'700'003'599, (int64_t{1} << 32) - 3'000, int64_t{1} << 40,
                               std::numeric_limits<int64_t>::min() / 2};
    std::mt19937_64 g(5);
    // Division in C++ truncates toward zero, so the quotient is lowered by one when the signs
    // differ and a remainder is left. Epoch -7 gives -7 / 60 = 0, corrected to -1, and resto gives
    // second 53; the minute is 59 and the hour 23, the time just before midnight.
    auto piso = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    auto resto = [&](int64_t a, int64_t b) { return a - piso(a, b) * b; };
    for (const bool avx2 : {true, false}) {
        const davu::teste::FormaKernels forma(avx2);
        for (const int64_t o : origens) {
            const Mercado M = serie(g, 5'003, o);
            for (const char* tm : {"10", "XX:00:XX", "23:XX:XX", "XX:59:59", "00:00:00", "13:30:XX", "07:XX:01"}) {
                const Json c = davu::parse_timer(Json(tm));
                MascaraGatilhos ok(static_cast<size_t>(M.T), 1);
                ok[3] = 0;  // the match is ANDed in: a 0 stays 0
                // The copy must be taken before aplicar_timer runs, because that call changes ok
                // in place.
                MascaraGatilhos esperado = ok;
                for (size_t t = 0; t < esperado.size(); ++t) {
                    const int64_t e = M.e[t];
                    // A null field accepts any value. The hour, minute and second come straight
                    // from the epoch, without any time zone shift.
                    const bool h = c[0].is_null() || resto(piso(e, 3600), 24) == c[0].get<int64_t>();
                    const bool m = c[1].is_null() || resto(piso(e, 60), 60) == c[1].get<int64_t>();
                    const bool s = c[2].is_null() || resto(e, 60) == c[2].get<int64_t>();
                    esperado[t] &= h && m && s;
                }
                davu::aplicar_timer(ok, M.e, c);
                ASSERT_EQ(ok, esperado) << "avx2 " << avx2 << " origem " << o << " timer " << tm;
            }
        }
    }
}

TEST(Mascaras, PorcentagemIgualAReferencia) {
    std::mt19937_64 g(3);
    const char* itens[] = {"UP", "DOWN", "EVEN", "ODD", "0", "7", "12"};
    const char* ops[] = {"EXATAMENTE", "MAIOR OU IGUAL", "MENOR OU IGUAL"};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const bool avx2 : {true, false}) {
        const davu::teste::FormaKernels forma(avx2);
        // The last series has one price throughout: the digit 0 is counted at every tick,
        // up to the largest count a byte holds (Y = 255).
        for (const int64_t T : {1, 5, 16, 40, 1000, 5000, -1000}) {
            // One reading of 1000 ticks, used when T is negative. Being unbroken, it lets hlen
            // reach its cap of 600.
            std::vector<int64_t> passo2(1000);
            for (size_t i = 0; i < passo2.size(); ++i) passo2[i] = 1'700'000'000 + 2 * static_cast<int64_t>(i);
            const Mercado M = T > 0 ? serie(g, T, 1'700'000'000)
                                    : Mercado("R_50", passo2, std::vector<int64_t>(1000, 5000), 2);
            // A window of 600 is the longest that can hold, since hlen stops there; 601 must give
            // an empty mask whatever the operator. Windows longer than the whole series are
            // covered by the small T.
            for (const int64_t Y : {1, 2, 3, 15, 16, 17, 60, 254, 255, 256, 500, 600, 601}) {
                for (const char* it : itens) {
                    for (const char* op : ops) {
                        // Half counts such as 2.5 can never be met exactly, while -1 and Y + 1 lie
                        // outside the possible counts, so that ">=" or "<=" passes everywhere and
                        // hlen alone decides. With NaN each of the three comparisons is false.
                        for (const double X : {0.0, 1.0, 2.5, 3.0, static_cast<double>(Y) / 2, static_cast<double>(Y),
                                               -1.0, static_cast<double>(Y) + 1, nan}) {
                            const Json c = {{"kind", "PORCENTAGEM"}, {"percent_item", it}, {"percent_operator", op},
                                            {"percent_window", Y}, {"percent_count", X}};
                            // The rule as written: cumulative count, window difference, hlen.
                            const size_t n = static_cast<size_t>(M.T);
                            // cs[t] counts the hits among the first t ticks, so a window is one
                            // subtraction. For Y = 3 and t = 4, cs[5] - cs[2] counts ticks 2, 3
                            // and 4.
                            std::vector<int64_t> cs(n + 1, 0);
                            const std::string s = it;
                            for (size_t t = 0; t < n; ++t) {
                                const int d = M.d[t], dr = M.dir[t];
                                // std::stoi is reached only after the four words are ruled out, as
                                // it would throw on them. The item "12" matches no digit, so its
                                // count stays 0.
                                const bool a = s == "UP" ? dr == 1 : s == "DOWN" ? dr == -1 : s == "EVEN" ? d % 2 == 0
                                               : s == "ODD" ? d % 2 == 1 : d == std::stoi(s);
                                cs[t + 1] = cs[t] + a;
                            }
                            MascaraGatilhos esperado(n, 0);
                            for (size_t t = 0; t < n; ++t) {
                                // Before tick Y - 1 the unsigned index t + 1 - Y would wrap
                                // around, so the count is set to 0. That 0 could still satisfy
                                // "<=", but hlen is then below Y and the tick is rejected.
                                const int64_t k = (Y <= M.T && static_cast<int64_t>(t) >= Y - 1)
                                                      ? cs[t + 1] - cs[t + 1 - static_cast<size_t>(Y)]
                                                      : 0;
                                const double q = static_cast<double>(k);
                                // op is a plain char pointer; building a std::string makes this
                                // compare the text and not the addresses.
                                const bool passa = op == std::string("EXATAMENTE")       ? q == X
                                                   : op == std::string("MAIOR OU IGUAL") ? q >= X
                                                                                         : q <= X;
                                esperado[t] = passa && M.hlen(static_cast<int64_t>(t)) >= Y;
                            }
                            ASSERT_EQ(davu::cond_pct(M, c), esperado)
                                << "avx2 " << avx2 << " T " << T << " Y " << Y << " " << it << " " << op << " " << X;
                        }
                    }
                }
            }
        }
    }
}
