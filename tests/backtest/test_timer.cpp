// Timer condition: compile, canonical text and the match over epochs.
#include <gtest/gtest.h>

#include "comum/erros.h"
#include "comum/json.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/timer.h"

using davu::Json;

namespace {

// Gives the refusal text of parse_timer, or the marker "<compilou>" when the value is accepted. An
// input that wrongly compiles then shows up as a readable text mismatch. Exceptions of other types
// are not caught here and fail the test by themselves.
std::string mensagem(const Json& v) {
    try {
        davu::parse_timer(v);
    } catch (const davu::ErroMensagem& e) {
        return e.what();
    }
    return "<compilou>";
}

}  // namespace

TEST(Timer, CompilaETextoCanonico) {
    // The compiled form is kept as JSON text and parsed for the comparison, in the order hour,
    // minute, second, with null for a field left as XX.
    struct Caso {
        Json txt;
        const char* compilado;
        const char* canonico;
    };
    // A lone field is the second, so "10" gives [null, null, 10], and the integer 7 takes the same
    // path as text. Blanks around a field are dropped, including U+00A0 and U+3000, and digits of
    // other scripts count by value: U+0661 U+0662 is 12. The canonical text pads to two digits, so
    // " 5 : 3 : 1 " becomes 05:03:01.
    const Caso casos[] = {
        {Json("10"), "[null, null, 10]", "XX:XX:10"},
        {Json(" 5 : 3 : 1 "), "[5, 3, 1]", "05:03:01"},
        {Json("xx:30:x"), "[null, 30, null]", "XX:30:XX"},
        {Json("10:XX:XX"), "[10, null, null]", "10:XX:XX"},
        {Json("00:00:00"), "[0, 0, 0]", "00:00:00"},
        {Json("23:59:59"), "[23, 59, 59]", "23:59:59"},
        {Json(0), "[null, null, 0]", "XX:XX:00"},
        {Json(7), "[null, null, 7]", "XX:XX:07"},
        {Json("\u00a0x\u3000:\t05:\u0665"), "[null, 5, 5]", "XX:05:05"},
        {Json("\u0661\u0662:xx:xx"), "[12, null, null]", "12:XX:XX"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.txt.dump());
        EXPECT_EQ(davu::parse_timer(c.txt), davu::ler_json(c.compilado));
        // texto_timer receives the raw value, not the compiled list.
        EXPECT_EQ(davu::texto_timer(c.txt), c.canonico);
    }
}

TEST(Timer, RecusaComAMensagemDoApp) {
    const std::string pelo_menos = "TIMER: defina ao menos o segundo (ex.: XX:XX:10)";
    const std::string formato = "TIMER: use HH:MM:SS (ex.: XX:XX:10)";
    // The field is quoted as the parser sees it, trimmed and in capitals: "xx:xx:1a" is reported
    // as "1A" and two blanks as an empty field.
    auto seg = [](const std::string& f) { return "TIMER: segundo inválido \"" + f + "\" (use 0 a 59 ou XX)"; };
    struct Caso {
        Json txt;
        std::string msg;
    };
    // Fields are reported from the left, so "25:61:99" complains about the hour although all three
    // are out of range. One or three fields are accepted; two or four give the format message.
    // "007" is refused despite its value of 7, and the double 5.0 is refused because its text is
    // "5.0". Null acts as empty text, while false becomes "FALSE".
    const Caso casos[] = {
        {Json("XX:XX:XX"), pelo_menos},
        {Json("X"), pelo_menos},
        {Json("xx"), pelo_menos},
        {Json(""), seg("")},
        {Json("  "), seg("")},
        {Json(nullptr), seg("")},
        {Json("10:20"), formato},
        {Json("1:2:3:4"), formato},
        {Json("24:00:00"), "TIMER: hora inválido \"24\" (use 0 a 23 ou XX)"},
        {Json("60"), seg("60")},
        {Json("XXX"), seg("XXX")},
        {Json("-1"), seg("-1")},
        {Json(-1), seg("-1")},
        {Json("5.5"), seg("5.5")},
        {Json(5.0), seg("5.0")},
        {Json("007"), seg("007")},
        {Json("1 0"), seg("1 0")},
        {Json("10::05"), "TIMER: minuto inválido \"\" (use 0 a 59 ou XX)"},
        {Json("25:61:99"), "TIMER: hora inválido \"25\" (use 0 a 23 ou XX)"},
        {Json("xx:xx:1a"), seg("1A")},
        {Json(false), seg("FALSE")},
        {Json(true), seg("TRUE")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.txt.dump());
        EXPECT_EQ(mensagem(c.txt), c.msg);
    }
}

// A timer that does not compile is shown as it was given instead of throwing: " 99 " keeps its
// blanks and "xx:xx:xx" its small letters. Null, false and empty text give an empty result, while
// true gives "True", unlike the "TRUE" quoted in the refusal message.
TEST(Timer, TextoDeUmTimerQueNaoCompila) {
    EXPECT_EQ(davu::texto_timer(Json("abc")), "abc");
    EXPECT_EQ(davu::texto_timer(Json("xx:xx:xx")), "xx:xx:xx");
    EXPECT_EQ(davu::texto_timer(Json(" 99 ")), " 99 ");
    EXPECT_EQ(davu::texto_timer(Json(nullptr)), "");
    EXPECT_EQ(davu::texto_timer(Json(false)), "");
    EXPECT_EQ(davu::texto_timer(Json("")), "");
    EXPECT_EQ(davu::texto_timer(Json(true)), "True");
    EXPECT_EQ(davu::texto_timer(Json(5.0)), "5.0");
}

TEST(Timer, CasaComAHoraUtcDaEpoca) {
    struct Caso {
        int64_t e;
        int64_t h, m, s;
    };
    // Each epoch is paired with its UTC time of day. For example, 86400 + 3600 + 60 + 1 is
    // 01:01:01 on the second day, and three days before 1970 plus 37230 seconds is 10:20:30.
    const Caso casos[] = {
        {0, 0, 0, 0},
        {86399, 23, 59, 59},
        {86400 + 3600 + 60 + 1, 1, 1, 1},
        {-1, 23, 59, 59},  // floor division before 1970
        {-86400 * 3 + 37230, 10, 20, 30},
        {1766349296, 20, 34, 56},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.e);
        EXPECT_TRUE(davu::timer_casa({c.h, c.m, c.s}, c.e));
        // An empty optional leaves that field free, so the remaining ones decide the match.
        EXPECT_TRUE(davu::timer_casa({std::nullopt, std::nullopt, c.s}, c.e));
        EXPECT_TRUE(davu::timer_casa({c.h, std::nullopt, std::nullopt}, c.e));
        // Each negative check changes one field and keeps it in range by modulo: hour 23 becomes
        // 0, and adding 59 to the second means one second earlier, with 0 turning into 59.
        EXPECT_FALSE(davu::timer_casa({(c.h + 1) % 24, c.m, c.s}, c.e));
        EXPECT_FALSE(davu::timer_casa({c.h, (c.m + 1) % 60, c.s}, c.e));
        EXPECT_FALSE(davu::timer_casa({c.h, c.m, (c.s + 59) % 60}, c.e));
    }
}

TEST(Timer, MascaraSobreUmaSerieComBuraco) {
    // 1 s market: 09:59:58 .. 10:00:01, a gap, then 10:30:09 .. 10:30:11 of the next day.
    const int64_t dia = 86400 * 20000;
    std::vector<int64_t> e = {dia + 35998, dia + 35999, dia + 36000, dia + 36001};
    // The extra 86400 puts these three ticks on the following day; 37809 seconds is 10:30:09.
    for (int64_t s : {37809, 37810, 37811}) e.push_back(dia + 86400 + s);
    // The series holds the constant 100 throughout, so differences between the masks come from the
    // epochs alone.
    const davu::Mercado M("1HZ10V", e, std::vector<int64_t>(e.size(), 100), 2);
    auto aplicar = [&](const char* t) { return davu::cond_timer(M, davu::parse_timer(Json(t))); };
    EXPECT_EQ(aplicar("10:XX:XX"), (davu::MascaraGatilhos{0, 0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(aplicar("XX:30:XX"), (davu::MascaraGatilhos{0, 0, 0, 0, 1, 1, 1}));
    // A lone "10" is the second, so it selects 10:30:10 at index 5 and not the ticks of hour 10.
    EXPECT_EQ(aplicar("10"), (davu::MascaraGatilhos{0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(aplicar("09:59:59"), (davu::MascaraGatilhos{0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(aplicar("XX:XX:00"), (davu::MascaraGatilhos{0, 0, 1, 0, 0, 0, 0}));

    // In place: ANDs into what the mask already holds.
    davu::MascaraGatilhos ok{1, 1, 0, 1, 1, 1, 1};
    // Indexes 0 and 1 are cleared because their hour is 09. Index 2 is 10:00:00 and does match,
    // yet stays 0 because it was already 0.
    davu::aplicar_timer(ok, M.e, davu::parse_timer(Json("10:XX:XX")));
    EXPECT_EQ(ok, (davu::MascaraGatilhos{0, 0, 0, 1, 1, 1, 1}));
}
