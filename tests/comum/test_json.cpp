/*
 * Checks the JSON reader and the two writers against exact texts, so spacing, number format, key
 * order and error wording are all part of the contract. Most reader tests parse a short text,
 * inspect the values and often write them back, which shows whether the kind of each number
 * survived. Error tests go through one helper that turns the exception into its message. The
 * writer tests share one sample document and compare its UTF-8, ASCII and indented forms. The last
 * ones cover surrogates that have no partner, which UTF-8 cannot hold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "comum/erros.h"
#include "comum/json.h"

using namespace davu;

namespace {

// Returns the message of the failure, or a fixed text when the input is accepted, so a wrongly
// accepted input shows up as a readable mismatch. Exceptions of other types are not caught and
// fail the test.
std::string erro_de(std::string_view texto) {
    try {
        ler_json(texto);
    } catch (const Falha& e) {
        EXPECT_EQ(e.tipo(), "ErroJson");
        return e.what();
    }
    return "(sem erro)";
}

// Builds n nested empty arrays: 2 gives [[]], whose depth is 2.
std::string aninhado(int n) { return std::string(n, '[') + std::string(n, ']'); }

// A repeat replaces the value but keeps the key's first place, so b stays before a and ends as 3.
// The same holds in nested objects, even when the new value has another type.
TEST(LerJson, ChaveRepetidaFicaNaPrimeiraPosicaoComOUltimoValor) {
    const Json j = ler_json(R"({"b": 1, "a": 2, "b": 3, "c": {"x": 1, "x": [2]}})");
    EXPECT_EQ(escrever_json(j), R"({"b": 3, "a": 2, "c": {"x": [2]}})");
    // Many keys go through the index; repeats still land in place.
    std::string texto = "{";
    for (int k = 0; k < 40; ++k) texto += "\"k" + std::to_string(k) + "\": " + std::to_string(k) + ", ";
    // One repeat hits a key far back and the other the key just written. The object must keep 40
    // members, not 42, with k39 still last.
    texto += "\"k3\": \"de novo\", \"k39\": null}";
    const Json g = ler_json(texto);
    ASSERT_EQ(g.size(), 40u);
    EXPECT_EQ(g.begin().key(), "k0");
    EXPECT_EQ(g["k3"], "de novo");
    EXPECT_TRUE(g["k39"].is_null());
    EXPECT_EQ(std::prev(g.end()).key(), "k39");
}

// A number is an integer only if it has no fraction or exponent and fits 64 bits; 7.0 and 1e2 stay
// doubles although their values are whole.
TEST(LerJson, InteirosSeparadosDeDoubles) {
    const Json j = ler_json(
        "[0, -0, 0.0, -0.0, 7, 7.0, 1e2, 9223372036854775807, -9223372036854775808,"
        " 18446744073709551615, 18446744073709551616, -9223372036854775809,"
        " 123456789012345678901234567890, 1e400, -1e400, 1e-400, 2.5E-3]");
    EXPECT_TRUE(j[0].is_number_integer());
    EXPECT_TRUE(j[1].is_number_integer());
    // As an integer, -0 loses its sign. Only the form with a fraction keeps it, as the signbit
    // check on -0.0 shows.
    EXPECT_EQ(j[1].get<int64_t>(), 0);
    EXPECT_TRUE(j[2].is_number_float());
    EXPECT_TRUE(std::signbit(j[3].get<double>()));
    EXPECT_TRUE(j[5].is_number_float());
    EXPECT_EQ(j[6].get<double>(), 100.0);
    EXPECT_EQ(j[7].get<int64_t>(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(j[8].get<int64_t>(), std::numeric_limits<int64_t>::min());
    // Values above the int64_t maximum go to unsigned up to 2^64 - 1. One more,
    // 18446744073709551616, no longer fits and becomes a double, as does anything below the
    // int64_t minimum.
    EXPECT_TRUE(j[9].is_number_unsigned());
    EXPECT_EQ(j[9].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(j[10].is_number_float());
    EXPECT_EQ(j[10].get<double>(), 18446744073709551616.0);
    EXPECT_EQ(j[11].get<double>(), -9223372036854775809.0);
    EXPECT_EQ(j[12].get<double>(), 1.2345678901234568e+29);
    EXPECT_EQ(j[13].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(j[14].get<double>(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(j[15].get<double>(), 0.0);
    EXPECT_EQ(j[16].get<double>(), 0.0025);
    // Whole doubles are written with .0, so reading the text again gives doubles and not integers.
    // Others use the shortest digits that give back the same value, which is why 2^64 appears as
    // 1.8446744073709552e+19.
    EXPECT_EQ(escrever_json(j),
              "[0, 0, 0.0, -0.0, 7, 7.0, 100.0, 9223372036854775807, -9223372036854775808, "
              "18446744073709551615, 1.8446744073709552e+19, -9.223372036854776e+18, "
              "1.2345678901234568e+29, Infinity, -Infinity, 0.0, 0.0025]");
}

// These three words are outside the JSON standard, but the reader accepts them and the writer
// produces them, so such values survive a round trip.
TEST(LerJson, PalavrasNaNEInfinity) {
    const Json j = ler_json("{\"a\": NaN, \"b\": Infinity, \"c\": -Infinity}");
    EXPECT_TRUE(std::isnan(j["a"].get<double>()));
    EXPECT_EQ(j["b"].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(escrever_json(j), "{\"a\": NaN, \"b\": Infinity, \"c\": -Infinity}");
}

// The input is a raw string, so the reader sees the backslashes. Hex digits may be in either case,
// and the pair d83d de00 must join into one character rather than two.
TEST(LerJson, TextosEscapesEUnicode) {
    const Json j = ler_json(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC", "\ud83d\ude00", "ã😀"])");
    EXPECT_EQ(j[0], "\"\\/\b\f\n\r\t");
    EXPECT_EQ(j[1], "é€");
    EXPECT_EQ(j[2], "😀");
    EXPECT_EQ(j[3], "ã😀");
}

TEST(LerJson, MensagensDeErroComoOsDecodificadoresUsuais) {
    // Lines and columns count from 1 and char from 0. In the case with x on the fourth line, ten
    // characters precede it, hence column 3 and char 10. Invalid UTF-8 is the exception: its
    // message gives byte positions. A number ends where its grammar ends, so 01 is a complete 0
    // followed by extra data.
    const std::pair<std::string, const char*> casos[] = {
        {"", "Expecting value: line 1 column 1 (char 0)"},
        {"   ", "Expecting value: line 1 column 4 (char 3)"},
        {"[", "Expecting value: line 1 column 2 (char 1)"},
        {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
        {"{", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        {"{\"a\":1,}", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
        {"{1: 2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
        {"{\"a\":}", "Expecting value: line 1 column 6 (char 5)"},
        {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
        {"{\"a\": 1 \"b\": 2}", "Expecting ',' delimiter: line 1 column 9 (char 8)"},
        {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
        {"[\"a\\\"", "Unterminated string starting at: line 1 column 2 (char 1)"},
        {"\"a\x01\"", "Invalid control character at: line 1 column 3 (char 2)"},
        {"\"a\tb\"", "Invalid control character at: line 1 column 3 (char 2)"},
        {"\"\\x\"", "Invalid \\escape: line 1 column 2 (char 1)"},
        {"\"\\u12G4\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
        {"[1] 2", "Extra data: line 1 column 5 (char 4)"},
        {"true false", "Extra data: line 1 column 6 (char 5)"},
        {"01", "Extra data: line 1 column 2 (char 1)"},
        {"1.", "Extra data: line 1 column 2 (char 1)"},
        {"-", "Expecting value: line 1 column 1 (char 0)"},
        {"-Inf", "Expecting value: line 1 column 1 (char 0)"},
        {"nul", "Expecting value: line 1 column 1 (char 0)"},
        {" \xC2\xA0 1", "Expecting value: line 1 column 2 (char 1)"},
        // Lines split at LF; columns and chars count characters, not bytes.
        {"\n\n  [1,\n  x]", "Expecting value: line 4 column 3 (char 10)"},
        {"\"ãã\" \n ã", "Extra data: line 2 column 2 (char 7)"},
        {"\xEF\xBB\xBF[1]", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
        {"[\"\xFF\"]", "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
        {"[\"\xE2\x82", "'utf-8' codec can't decode bytes in position 2-3: unexpected end of data"},
    };
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(erro_de(texto), esperado) << texto;
}

// The limit itself is accepted and one level more is refused, for arrays and objects alike.
TEST(LerJson, ProfundidadeLimitadaSemEstourarAPilha) {
    EXPECT_NO_THROW(ler_json(aninhado(JSON_PROFUNDIDADE_MAX)));
    EXPECT_EQ(erro_de(aninhado(JSON_PROFUNDIDADE_MAX + 1)),
              "maximum recursion depth exceeded while decoding a JSON array from a unicode string");
    std::string objetos;
    // The loop opens one object more than the limit and closes none, so the depth error must come
    // before the reader notices that the text is cut short.
    for (int k = 0; k <= JSON_PROFUNDIDADE_MAX; ++k) objetos += "{\"a\": ";
    EXPECT_EQ(erro_de(objetos),
              "maximum recursion depth exceeded while decoding a JSON object from a unicode string");
    // Far more levels than allowed: the reader must give up at the limit instead of recursing
    // through all 100000.
    EXPECT_EQ(erro_de(std::string(100000, '[')),
              "maximum recursion depth exceeded while decoding a JSON array from a unicode string");
    // The deepest legal document writes back and is released without recursion trouble.
    const Json fundo = ler_json(aninhado(JSON_PROFUNDIDADE_MAX));
    EXPECT_EQ(escrever_json(fundo), aninhado(JSON_PROFUNDIDADE_MAX));
}

// Sample for the three output forms. It mixes empty containers, a control character, DEL, a
// character outside the BMP and numbers at the edges of plain notation; 1e16 is given without the
// plus sign that the writers add.
Json exemplo() {
    return ler_json(
        R"({"nome": "PADRÃO A", "ok": true, "n": null, "i": -3, "f": 2.0, "l": [1, 0.1, [], {}],)"
        R"( "o": {"x": "a\"b\\c\n\t\u0001\u007f😀"}, "e": 1e-05, "g": 1e16})");
}

// Only quotes, backslashes and control characters below 0x20 are escaped here. DEL (0x7f) goes out
// as a raw byte.
TEST(EscreverJson, UmaLinhaComNaoAsciiComoUtf8) {
    EXPECT_EQ(escrever_json(exemplo()),
              "{\"nome\": \"PADRÃO A\", \"ok\": true, \"n\": null, \"i\": -3, \"f\": 2.0, "
              "\"l\": [1, 0.1, [], {}], \"o\": {\"x\": \"a\\\"b\\\\c\\n\\t\\u0001\x7f😀\"}, "
              "\"e\": 1e-05, \"g\": 1e+16}");
}

TEST(EscreverJson, UmaLinhaTodaAscii) {
    EXPECT_EQ(escrever_json(exemplo(), Escape::ascii),
              "{\"nome\": \"PADR\\u00c3O A\", \"ok\": true, \"n\": null, \"i\": -3, \"f\": 2.0, "
              "\"l\": [1, 0.1, [], {}], \"o\": {\"x\": \"a\\\"b\\\\c\\n\\t\\u0001\\u007f\\ud83d\\ude00\"}, "
              "\"e\": 1e-05, \"g\": 1e+16}");
    EXPECT_EQ(escrever_json(Json("\b\f\r~ €")), "\"\\b\\f\\r~ €\"");
    EXPECT_EQ(escrever_json(Json("\b\f\r~ €"), Escape::ascii), "\"\\b\\f\\r~ \\u20ac\"");
}

// Each level adds one space, and empty containers stay on one line. The caller picks the line
// break, and none is written after the last bracket.
TEST(EscreverJson, FormaIndentada) {
    EXPECT_EQ(escrever_json_indentado(exemplo(), "\n"),
              "{\n"
              " \"nome\": \"PADRÃO A\",\n"
              " \"ok\": true,\n"
              " \"n\": null,\n"
              " \"i\": -3,\n"
              " \"f\": 2.0,\n"
              " \"l\": [\n"
              "  1,\n"
              "  0.1,\n"
              "  [],\n"
              "  {}\n"
              " ],\n"
              " \"o\": {\n"
              "  \"x\": \"a\\\"b\\\\c\\n\\t\\u0001\x7f😀\"\n"
              " },\n"
              " \"e\": 1e-05,\n"
              " \"g\": 1e+16\n"
              "}");
    EXPECT_EQ(escrever_json_indentado(Json::array({1, Json::array({2})}), "\r\n"), "[\r\n 1,\r\n [\r\n  2\r\n ]\r\n]");
    EXPECT_EQ(escrever_json_indentado(Json::object()), "{}");
    EXPECT_EQ(escrever_json_indentado(Json(1.5)), "1.5");
}

TEST(EscreverJson, LoneSurrogateSobreviveAIdaEVolta) {
    // In the third string the high surrogate is followed by an ordinary A, so the two must not be
    // joined; the A comes back as a plain letter.
    const Json j = ler_json(R"(["\ud800", "\udc00x", "\ud800\u0041"])");
    EXPECT_EQ(escrever_json(j, Escape::ascii), R"(["\ud800", "\udc00x", "\ud800A"])");
}

// Kept as UTF-8, a lone surrogate would make the text invalid: it goes as its
// escape, while the characters around it (U+D7FF, U+E000, a real pair) stay.
TEST(EscreverJson, SubstitutoIsoladoEmUtf8VaiComoEscape) {
    const Json j = ler_json(R"(["\ud800", "a\udfffb", "\ud83d", "\ud7ff\ue000\ud83d\ude00"])");
    // U+D7FF and U+E000 are the direct neighbours of the surrogate range. U+D7FF starts with the
    // byte ED just as an encoded surrogate would, so the first byte alone cannot decide what to
    // escape.
    EXPECT_EQ(escrever_json(j), "[\"\\ud800\", \"a\\udfffb\", \"\\ud83d\", \"\xED\x9F\xBF\xEE\x80\x80😀\"]");
    EXPECT_EQ(escrever_json_indentado(j[1], "\n"), R"("a\udfffb")");
    // Reading the escapes back must give the same strings, so nothing is lost by writing them this
    // way.
    EXPECT_EQ(ler_json(escrever_json(j)), j);
}

}  // namespace
