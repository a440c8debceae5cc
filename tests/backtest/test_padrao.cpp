// Pattern language: compile and per-tick evaluation.
#include <gtest/gtest.h>

#include <string>

#include "comum/erros.h"
#include "comum/json.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/padrao.h"

using davu::Json;
using davu::MascaraGatilhos;

namespace {

Json j(const char* texto) { return davu::ler_json(texto); }

// Two readings of an R_ market (step 2 s), cut by a gap after tick 5:
//   t     0  1  2  3  4  5 | 6  7  8  9
//   d     7  3  8  8  1  7 | 3  0  5  7
//   dir   -  +  -  0  +  - | -  +  -  +
//   hlen  1  2  3  4  5  6 | 1  2  3  4
davu::Mercado serie() {
    // The epoch jump from 10 to 20 makes the gap. Directions follow the whole price and not the
    // digit: from 1013 to 1008 the digit goes up from 3 to 8, yet the direction is down.
    return davu::Mercado("R_10", {0, 2, 4, 6, 8, 10, 20, 22, 24, 26},
                         {1007, 1013, 1008, 1008, 1021, 1017, 1023, 1030, 1025, 1027}, 2);
}

// Expected mask with one entry per tick, 1 at the listed ticks. Each listed tick must be below T,
// because the index is not checked.
MascaraGatilhos mascara(std::initializer_list<int> uns, size_t T = 10) {
    MascaraGatilhos m(T, 0);
    for (int t : uns) m[static_cast<size_t>(t)] = 1;
    return m;
}

// Returns the refusal text, or a marker if the pattern compiles, so both outcomes can be compared
// as strings. An exception of another type passes through and fails the test.
std::string mensagem(const Json& src) {
    try {
        davu::parse_padrao(src);
    } catch (const davu::ErroMensagem& e) {
        return e.what();
    }
    return "<compilou>";
}

}  // namespace

// need is the history the pattern asks for. A sequence needs one tick per code, plus one more if
// it holds a direction code: OE needs 2 and OU needs 3. A block needs its highest position, so D50
// needs 50. Among alternatives the largest wins: OE;UUU gives max(2, 4) = 4.
TEST(Padrao, CompilaAlternativasENecessidade) {
    struct Caso {
        Json src;
        const char* alts;
        int64_t need;
    };
    const Caso casos[] = {
        {Json(" oe ; uUd "), R"([["seq", "OE"], ["seq", "UUD"]])", 4},
        {Json("( d1 > 4 , d2 = 0 )"), R"([["pos", [[1, ">", 4], [2, "=", 0]]]])", 2},
        {Json("(D50=0)"), R"([["pos", [[50, "=", 0]]]])", 50},
        {Json("(D05=0)"), R"([["pos", [[5, "=", 0]]]])", 5},
        {Json("U"), R"([["seq", "U"]])", 2},
        {Json("OE"), R"([["seq", "OE"]])", 2},
        {Json("OU"), R"([["seq", "OU"]])", 3},
        {Json("7"), R"([["seq", "7"]])", 1},
        {Json("OE;UUU"), R"([["seq", "OE"], ["seq", "UUU"]])", 4},
        {Json(123), R"([["seq", "123"]])", 3},
        {Json("e\u00a0e\tu\n"), R"([["seq", "EEU"]])", 4},
        // Block digits are any script's decimal digits, at their value.
        {Json("(D\u0661\u0662<\u0663)"), R"([["pos", [[12, "<", 3]]]])", 12},
        {Json(std::string(30, 'O')), nullptr, 30},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.src.dump());
        const davu::PadraoCompilado p = davu::parse_padrao(c.src);
        // The case of 30 codes leaves the alternatives unset and checks only that the longest
        // allowed sequence compiles with need 30.
        if (c.alts) {
            EXPECT_EQ(p.alts, j(c.alts));
        }
        EXPECT_EQ(p.need, c.need);
    }
}

// Messages quote the text after blanks are dropped and letters are raised, so "oex" is reported as
// "OEX". Codes are checked before length: 30 valid codes and an X give the invalid-code message,
// while 31 valid codes give the length message. Within a block, the first position out of range is
// the one named.
TEST(Padrao, RecusaComAMensagemDoApp) {
    // One message serves a separator at the start, at the end, doubled or alone.
    const std::string vazio = "\";\" sem padrão ao lado";
    struct Caso {
        Json src;
        std::string msg;
    };
    const Caso casos[] = {
        {Json(""), "Padrão vazio"},
        {Json(" \t\u3000"), "Padrão vazio"},
        {Json(nullptr), "Padrão vazio"},
        {Json(0), "Padrão vazio"},
        {Json(false), "Padrão vazio"},
        {Json::array(), "Padrão vazio"},
        {Json("OE;"), vazio},
        {Json(";OE"), vazio},
        {Json("OE;;EO"), vazio},
        {Json(";"), vazio},
        {Json("(D1>4)OE"), "Bloco inválido: (D1>4)OE  (ex.: (D1>4,D2=0))"},
        {Json("()"), "Bloco inválido: ()  (ex.: (D1>4,D2=0))"},
        {Json("(D1>45)"), "Bloco inválido: (D1>45)  (ex.: (D1>4,D2=0))"},
        {Json("(d100=1)"), "Bloco inválido: (D100=1)  (ex.: (D1>4,D2=0))"},
        {Json("(D1>4,)"), "Bloco inválido: (D1>4,)  (ex.: (D1>4,D2=0))"},
        {Json("(D1≥4)"), "Bloco inválido: (D1≥4)  (ex.: (D1>4,D2=0))"},
        {Json("D1>4"), "Código inválido em \"D1>4\" (use O E U D N e 0-9)"},
        {Json("oex"), "Código inválido em \"OEX\" (use O E U D N e 0-9)"},
        // Sequence digits are ASCII only.
        {Json("\u0663"), "Código inválido em \"\u0663\" (use O E U D N e 0-9)"},
        {Json("(D0>1)"), "D0>1: use de D1 a D50"},
        {Json("(D51<3)"), "D51<3: use de D1 a D50"},
        {Json("(D1>4,D60=1,D0=2)"), "D60=1: use de D1 a D50"},
        {Json(std::string(31, 'E')), "Padrão com mais de 30 códigos"},
        {Json(std::string(30, 'E') + "X"), "Código inválido em \"" + std::string(30, 'E') + "X\" (use O E U D N e 0-9)"},
        // The first faulty part decides.
        {Json("OX;(D0=1)"), "Código inválido em \"OX\" (use O E U D N e 0-9)"},
        {Json(-5), "Código inválido em \"-5\" (use O E U D N e 0-9)"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.src.dump());
        EXPECT_EQ(mensagem(c.src), c.msg);
    }
}

// Ticks 0 and 6 open their readings and have no direction, so they are missing from the U, D and N
// masks alike. Parity and digit codes still apply to them.
TEST(Padrao, CodigosPorTick) {
    const davu::Mercado M = serie();
    EXPECT_EQ(davu::_codigo(M, 'O'), mascara({0, 1, 4, 5, 6, 8, 9}));
    EXPECT_EQ(davu::_codigo(M, 'E'), mascara({2, 3, 7}));
    EXPECT_EQ(davu::_codigo(M, 'U'), mascara({1, 4, 7, 9}));
    EXPECT_EQ(davu::_codigo(M, 'D'), mascara({2, 5, 8}));
    EXPECT_EQ(davu::_codigo(M, 'N'), mascara({3}));
    EXPECT_EQ(davu::_codigo(M, '8'), mascara({2, 3}));
}

// A sequence ends at the tick being tested: OE holds at tick 2 because tick 1 is 3 and tick 2 is
// 8. In a block D1 is the current tick and D2 the one before, so (D1>4,D2=0) holds at tick 8 with
// digits 5 and 0. The digits of ticks 0 to 6 spell OOEEOOO, but that run crosses the gap and must
// not match.
TEST(Padrao, MascaraSobreLeiturasComBuraco) {
    const davu::Mercado M = serie();
    struct Caso {
        const char* padrao;
        MascaraGatilhos esperado;
    };
    const Caso casos[] = {
        {"UD", mascara({2, 5, 8})},
        {"7", mascara({0, 5, 9})},  // first tick of a reading included
        {"OE", mascara({2, 7})},
        // Tick 7 passes the pattern's own guard (hlen 2); the line's need of 4 is the mask's business.
        {"OE;UUU", mascara({2, 7})},
        {"UDU", mascara({9})},
        {"N", mascara({3})},
        {"EN", mascara({3})},
        {"(D1>4,D2=0)", mascara({8})},
        {"(D1=0);(D1=1)", mascara({4, 7})},
        {"(D1=5,D1=6)", mascara({})},
        {"(D1>9)", mascara({})},
        {"(D1<0)", mascara({})},
        // Tick 6 follows a 7, but across the gap.
        {"(D2=7)", mascara({1})},
        // Without the history test tick 6 (d[4] = 1) and tick 7 would pass.
        {"(D3<5)", mascara({3, 8, 9})},
        {"OOEEOOO", mascara({})},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.padrao);
        const davu::PadraoCompilado p = davu::parse_padrao(Json(c.padrao));
        EXPECT_EQ(davu::cond_padrao(M, p.alts), c.esperado);
    }
}

// The only digit is 2. One matching alternative is enough, so E sets the mask even though U has no
// direction to read and (D2=0) has no earlier tick. With E removed, nothing matches.
TEST(Padrao, SerieDeUmTick) {
    const davu::Mercado M("1HZ10V", {5}, {42}, 0);
    EXPECT_EQ(davu::cond_padrao(M, davu::parse_padrao(Json("2")).alts), mascara({0}, 1));
    EXPECT_EQ(davu::cond_padrao(M, davu::parse_padrao(Json("E;U;(D2=0)")).alts), mascara({0}, 1));
    EXPECT_EQ(davu::cond_padrao(M, davu::parse_padrao(Json("U;(D2=0)")).alts), mascara({}, 1));
}
