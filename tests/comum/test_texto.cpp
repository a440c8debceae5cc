/*
 * Pins down the text that numbers and JSON values take in output, and the rounding that goes with
 * it. Most tests walk a table of inputs and exact expected strings, so a changed character fails
 * the row and names it. texto_fixo and arredondar are tied together: the rounded double must be
 * the one that the fixed text reads back as. The same halves, such as 0.125 and 2.675, return in
 * the report forms with a decimal comma. The last test checks the type name that an exception
 * reports.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "comum/erros.h"
#include "comum/texto.h"

using namespace davu;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Fixed notation runs from 0.0001 up to below 1e16, and outside that range an exponent of at least
// two digits takes over: 0.0001 stays as it is while 1e-05 does not, 1e15 is written out while
// 1e16 becomes "1e+16". Whole values keep ".0", so the text still reads as a float.
TEST(TextoFloat, FormaMaisCurtaComRegraDoExpoente) {
    const std::pair<double, const char*> casos[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {7.0, "7.0"},
        {100.0, "100.0"},
        {0.1, "0.1"},
        {-12.5, "-12.5"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {1e-05, "1e-05"},
        {1.5e-07, "1.5e-07"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e300, "1e+300"},
        {1.2345678901234568e-300, "1.2345678901234568e-300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.30000000000000004, "0.30000000000000004"},
        {123456789.125, "123456789.125"},
        {NaN, "nan"},
        {INF, "inf"},
        {-INF, "-inf"},
    };
    for (const auto& [v, esperado] : casos) EXPECT_EQ(texto_float(v), esperado) << esperado;
    // Non-finite values are spelt differently here than by texto_float, which gives "nan" and
    // "-inf" for the same inputs.
    EXPECT_EQ(json_float(NaN), "NaN");
    EXPECT_EQ(json_float(-INF), "-Infinity");
}

// The exact binary value decides, not the decimal one typed in. 0.125 is a true half and goes to
// the even 0.12, 0.375 likewise to 0.38, but 2.675 is stored slightly below the half and gives
// 2.67. A negative value that rounds to zero keeps its sign.
TEST(TextoFixo, ArredondaDoValorExatoMetadeParaPar) {
    struct Caso {
        double v;
        int casas;
        const char* esperado;
    };
    const Caso casos[] = {
        {0.125, 2, "0.12"},      {0.375, 2, "0.38"},  {2.675, 2, "2.67"},   {-0.001, 2, "-0.00"},
        {1e15, 2, "1000000000000000.00"}, {0.5, 0, "0"}, {1.5, 0, "2"},     {2.5, 0, "2"},
        {-2.5, 0, "-2"},         {0.35, 2, "0.35"},   {1.005, 2, "1.00"},   {66.66666666666667, 2, "66.67"},
        {-0.0, 2, "-0.00"},      {12.25, 1, "12.2"},  {12.35, 1, "12.3"},   {1e22, 0, "10000000000000000000000"},
        {NaN, 2, "nan"},         {INF, 2, "inf"},     {-INF, 2, "-inf"},
    };
    for (const auto& c : casos) EXPECT_EQ(texto_fixo(c.v, c.casas), c.esperado) << c.esperado;
}

TEST(TextoFixo, ArredondarDevolveODoubleDoTexto) {
    EXPECT_EQ(arredondar(0.125, 2), 0.12);
    EXPECT_EQ(arredondar(2.675, 2), 2.67);
    EXPECT_EQ(arredondar(0.375, 2), 0.38);
    EXPECT_EQ(arredondar(12.25, 1), 12.2);
    EXPECT_EQ(arredondar(1.5, 0), 2.0);
    const double z = arredondar(-0.001, 2);
    // This equality also holds for negative zero, so only the signbit check below proves that the
    // sign survived.
    EXPECT_EQ(z, 0.0);
    EXPECT_TRUE(std::signbit(z));
    EXPECT_TRUE(std::isnan(arredondar(NaN, 2)));
    EXPECT_EQ(arredondar(-INF, 2), -INF);
}

// The whole-number path of arredondar against the double that the text reads
// back as, bit for bit: money-like values, exact halves and the doubles
// around them, tiny and huge magnitudes, both signs.
TEST(TextoFixo, ArredondarComoOTexto) {
    // from_chars ignores the locale and picks the nearest double, which makes it a fair reference
    // for arredondar. The inputs below are all finite, so the text is plain digits.
    auto pelo_texto = [](double v, int casas) {
        const std::string t = texto_fixo(v, casas);
        double r = 0;
        std::from_chars(t.data(), t.data() + t.size(), r);
        return r;
    };
    // Comparing with == would take -0.0 and 0.0 as equal; the raw bits tell them apart.
    auto bits = [](double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    std::mt19937_64 g(7);
    // Some of these sit around the limit where scaled values stop being exact integers:
    // 90071992547409.9 times 100 is just below 2^53, and 9.5e13 times 100 is above it.
    std::vector<double> vs = {0.005, 0.015, 0.025, 1.005, 2.675, 0.125, -0.125, -0.005, 1e-300, -1e-300, 4.9e-324,
                              89999999999999.99, 90071992547409.9, 9.5e13, 1e15, -0.0, 0.0, 123456.785};
    std::uniform_real_distribution<double> din(-2000.0, 2000.0);
    std::uniform_int_distribution<int64_t> cent(-10000000, 10000000);
    for (int k = 0; k < 50000; ++k) {
        vs.push_back(din(g));
        const double c = static_cast<double>(cent(g));
        vs.push_back(c / 100.0);
        // With c = 12 this is 0.125, an exact half. Most other halves have no exact double, so the
        // two neighbours below cover both sides of the rounding boundary.
        vs.push_back((c + 0.5) / 100.0);
        vs.push_back(std::nextafter((c + 0.5) / 100.0, 1e300));
        vs.push_back(std::nextafter((c + 0.5) / 100.0, -1e300));
        // The shift leaves 53 bits, which a double holds exactly; the exponent from -100 to 19
        // then spreads the magnitudes.
        vs.push_back(std::ldexp(static_cast<double>(g() >> 11), static_cast<int>(g() % 120) - 100));
    }
    for (const double v : vs)
        for (const int casas : {0, 1, 2, 3, 7, 15}) {
            // ASSERT stops at the first mismatch, since a broken rule could otherwise print a
            // great many lines.
            ASSERT_EQ(bits(arredondar(v, casas)), bits(pelo_texto(v, casas))) << texto_float(v) << " " << casas;
        }
}

// A string on its own is written bare, but inside a list or object it is quoted and escaped.
// Single quotes are the rule; double quotes are used when the text holds an apostrophe and no
// double quote, and with both the apostrophe is escaped.
TEST(TextoValor, FormasDosValores) {
    const std::pair<Json, const char*> casos[] = {
        {Json("PADRÃO A"), "PADRÃO A"},
        {Json(5), "5"},
        {Json(-17), "-17"},
        {Json(18446744073709551615ull), "18446744073709551615"},
        {Json(7.0), "7.0"},
        {Json(1e-05), "1e-05"},
        {Json(NaN), "nan"},
        {Json(true), "True"},
        {Json(false), "False"},
        {Json(nullptr), "None"},
        {Json::parse(R"([1, "a", null, 2.5, true])"), "[1, 'a', None, 2.5, True]"},
        {Json::parse(R"({"k": true, "l": [], "m": {}})"), "{'k': True, 'l': [], 'm': {}}"},
        {Json::array({"it's"}), "[\"it's\"]"},
        {Json::array({"a'b\"c"}), "['a\\'b\"c']"},
        {Json::array({"x\\y\n\t\x01\x7f"}), "['x\\\\y\\n\\t\\x01\\x7f']"},
        {Json::array({"ã\u00a0\u200b😀"}), "['ã\\xa0\\u200b😀']"},
    };
    for (const auto& [v, esperado] : casos) EXPECT_EQ(texto_valor(v), esperado) << esperado;
}

TEST(Falso, ValoresFalsosEVerdadeiros) {
    for (const Json& v : {Json(nullptr), Json(false), Json(0), Json(0u), Json(0.0), Json(-0.0), Json(""),
                          Json::array(), Json::object()})
        EXPECT_TRUE(falso(v)) << v.dump();
    // What counts is emptiness or zero, not meaning: "0" and "false" are non-empty strings, [0]
    // has an element, and NaN is not zero.
    for (const Json& v : {Json(true), Json(1), Json(-1), Json(0.5), Json(NaN), Json("0"), Json("false"),
                          Json::array({0}), Json::object({{"a", nullptr}})})
        EXPECT_TRUE(verdadeiro(v)) << v.dump();
}

// The cut is towards zero and leaves no sign on a zero result: -2.9 gives "-2" and -0.5 gives "0".
// The extremes need care, as the minimum int64_t has no positive counterpart and 1e20 exceeds 64
// bits.
TEST(NumerosDoRelatorio, FiCortaParaZeroComPontoDeMilhar) {
    const std::pair<Json, const char*> casos[] = {
        {Json(0), "0"},
        {Json(999), "999"},
        {Json(1000), "1.000"},
        {Json(1234567), "1.234.567"},
        {Json(-1000), "-1.000"},
        {Json(-999), "-999"},
        {Json(2.9), "2"},
        {Json(-2.9), "-2"},
        {Json(-0.5), "0"},
        {Json(1234567.99), "1.234.567"},
        {Json(1e20), "100.000.000.000.000.000.000"},
        {Json(std::numeric_limits<int64_t>::min()), "-9.223.372.036.854.775.808"},
        {Json(18446744073709551615ull), "18.446.744.073.709.551.615"},
    };
    for (const auto& [v, esperado] : casos) EXPECT_EQ(fi(v), esperado) << esperado;
    EXPECT_EQ(fi(int64_t{-1234}), "-1.234");
    EXPECT_EQ(com_milhares(1234567, ','), "1,234,567");
    // Strings of digits are refused rather than converted, and NaN and infinity have no whole part
    // to write.
    for (const Json& ruim : {Json(nullptr), Json("12"), Json(NaN), Json(INF), Json::array()})
        EXPECT_THROW(fi(ruim), Falha) << ruim.dump();
}

// Rounding comes before grouping, so 999.995 carries over into "1.000,00". Negative zero loses its
// sign, unlike in texto_fixo, yet -0.001 still gives "-0,00".
TEST(NumerosDoRelatorio, FmDinheiroComDuasCasas) {
    const std::pair<Json, const char*> casos[] = {
        {Json(0.125), "0,12"},
        {Json(0.375), "0,38"},
        {Json(2.675), "2,67"},
        {Json(0.35), "0,35"},
        {Json(1234.5), "1.234,50"},
        {Json(1234567.891), "1.234.567,89"},
        {Json(5), "5,00"},
        {Json(-12.5), "-12,50"},
        {Json(-0.001), "-0,00"},
        {Json(-0.0), "0,00"},
        {Json(-1234.5), "-1.234,50"},
        {Json(999.995), "1.000,00"},
        {Json(999.994), "999,99"},
        {Json(0), "0,00"},
    };
    for (const auto& [v, esperado] : casos) EXPECT_EQ(fm(v), esperado) << esperado;
    EXPECT_EQ(fm(-12.5), "-12,50");
    for (const Json& ruim : {Json(nullptr), Json("1"), Json::object()}) EXPECT_THROW(fm(ruim), Falha);
}

// A Falha reports the type name passed to it, or "Falha" when none is given; an exception from
// outside that family is also reported as "Falha".
TEST(Erros, TipoDoErro) {
    EXPECT_EQ(tipo_do_erro(ErroMensagem("x")), "ErroMensagem");
    EXPECT_EQ(tipo_do_erro(PedidoSaida("x")), "PedidoSaida");
    EXPECT_EQ(tipo_do_erro(Falha("x", "ErroJson")), "ErroJson");
    EXPECT_EQ(tipo_do_erro(Falha("x")), "Falha");
    EXPECT_EQ(tipo_do_erro(std::runtime_error("x")), "Falha");
}

}  // namespace
