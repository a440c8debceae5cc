// Condition titles of compiled records.
#include <gtest/gtest.h>

#include <cmath>

#include "comum/erros.h"
#include "comum/json.h"
#include "validador/backtest/titulos.h"

using davu::Json;

TEST(Titulos, PorTipoDeCondicao) {
    struct Caso {
        const char* registro;
        const char* titulo;
    };
    // The pattern is put in capitals with full Unicode rules, so ß becomes SS, and a missing
    // pattern leaves the trailing blank. Operators are matched by exact text: a missing one, or
    // "menor ou igual" in small letters, prints "?". A missing item prints "None", and a double
    // count keeps its ".0", as in 3.0/10. The pattern with parentheses needs the ~ delimiter,
    // since its )" would otherwise end the raw string.
    const Caso casos[] = {
        {R"({"kind": "UNIVERSAL"})", "UNIVERSAL"},
        {R"({"kind": "PADRÃO", "pattern": "eeu"})", "PADRÃO EEU"},
        {R"({"kind": "PADRÃO", "pattern": "e e u"})", "PADRÃO E E U"},
        {R"~({"kind": "PADRÃO", "pattern": "(d1>4)"})~", "PADRÃO (D1>4)"},
        {R"({"kind": "PADRÃO", "pattern": 123})", "PADRÃO 123"},
        {R"({"kind": "PADRÃO", "pattern": "straße"})", "PADRÃO STRASSE"},
        {R"({"kind": "PADRÃO"})", "PADRÃO "},
        {R"({"kind": "TIMER", "timer": "10"})", "TIMER XX:XX:10"},
        {R"({"kind": "TIMER", "timer": "xx:5:x"})", "TIMER XX:05:XX"},
        {R"({"kind": "PORCENTAGEM", "percent_item": "5", "percent_operator": "EXATAMENTE",
             "percent_count": 3.0, "percent_window": 10})", "5 = 3.0/10"},
        {R"({"kind": "PORCENTAGEM", "percent_item": "5", "percent_count": 3.0, "percent_window": 10})",
         "5 ? 3.0/10"},
        {R"({"kind": "PORCENTAGEM", "percent_item": "UP", "percent_operator": "MAIOR OU IGUAL",
             "percent_count": 7.0, "percent_window": 10})", "UP >= 7.0/10"},
        {R"({"kind": "PORCENTAGEM", "percent_item": 7, "percent_operator": "MENOR OU IGUAL",
             "percent_count": 2.5, "percent_window": 5})", "7 <= 2.5/5"},
        {R"({"kind": "PORCENTAGEM", "percent_operator": "menor ou igual", "percent_count": 0.0,
             "percent_window": 1})", "None ? 0.0/1"},
    };
    for (const Caso& c : casos) {
        // The record text goes into the trace because several titles differ by a single sign.
        SCOPED_TRACE(c.registro);
        EXPECT_EQ(davu::titulo_condicao(davu::ler_json(c.registro)), c.titulo);
    }
}

TEST(Titulos, Indicadores) {
    // Builds a complete indicator record. The fast, slow and signal periods are fixed at 12, 26
    // and 9, so a MACD title must show those three even though the record also carries a general
    // period of 1.
    auto reg = [](Json ind, Json cond, int64_t per, double lim) {
        return Json{{"kind", "INDICADORES"},  {"indicator", ind},       {"indicator_period", per},
                    {"indicator_fast", 12},   {"indicator_slow", 26},   {"indicator_signal", 9},
                    {"indicator_deviation", 2.0}, {"indicator_threshold", lim}, {"indicator_condition", cond}};
    };
    // Stands for a threshold without a value. The RSI titles still print it, as "nan", while the
    // other indicators leave the threshold out.
    const double NaN = std::nan("");
    struct Caso {
        Json registro;
        const char* titulo;
    };
    // A condition that starts with the indicator's own code loses that prefix, so RSI with "RSI
    // MAIOR OU IGUAL" does not say RSI twice. RSIA with "RSI MENOR OU IGUAL" keeps it, because the
    // text does not start with RSIA. "X SMA ACIMA" also stays whole, since the code is not at the
    // start. U+00A0 counts as a blank here, a null indicator prints "None" and a false condition
    // prints nothing.
    const Caso casos[] = {
        {reg("SMA", "PREÇO ACIMA", 20, NaN), "SMA(20) PREÇO ACIMA"},
        {reg("EMAA", "INDICADOR SUBINDO", 9, NaN), "EMAA(9) INDICADOR SUBINDO"},
        {reg("BB", "PREÇO FORA DAS BANDAS", 20, NaN), "BB(20) PREÇO FORA DAS BANDAS"},
        {reg("BBA", "LINHA DESCENDO", 20, NaN), "BBA(20) LINHA DESCENDO"},
        {reg("RSI", "RSI MAIOR OU IGUAL", 14, 70.0), "RSI(14) MAIOR OU IGUAL 70.0"},
        {reg("RSIA", "RSI MENOR OU IGUAL", 14, 30.0), "RSIA(14) RSI MENOR OU IGUAL 30.0"},
        {reg("RSI", "RSI MAIOR OU IGUAL", 14, NaN), "RSI(14) MAIOR OU IGUAL nan"},
        {reg("MACD", "MACD ACIMA DO SIGNAL", 1, NaN), "MACD(12,26,9) ACIMA DO SIGNAL"},
        {reg("MACD", "CRUZOU PARA CIMA", 1, NaN), "MACD(12,26,9) CRUZOU PARA CIMA"},
        // The code, at most one "A", then blanks: all three or nothing.
        {reg("RSI", "RSIA  MAIOR", 14, 1.5), "RSI(14) MAIOR 1.5"},
        {reg("RSI", "RSIAMAIOR", 14, 1.5), "RSI(14) RSIAMAIOR 1.5"},
        {reg("RSI", "RSI\u00a0MENOR", 14, 1.5), "RSI(14) MENOR 1.5"},
        {reg("RSI", "RSIMAIOR", 14, 1.5), "RSI(14) RSIMAIOR 1.5"},
        {reg("SMA", "X SMA ACIMA", 5, NaN), "SMA(5) X SMA ACIMA"},
        {reg("SMA", false, 5, NaN), "SMA(5) "},
        {reg(nullptr, "HISTOGRAMA POSITIVO", 3, NaN), "None(3) HISTOGRAMA POSITIVO"},
        {reg("MACDX", "MACDX HISTOGRAMA", 3, NaN), "MACDX(3) HISTOGRAMA"},
    };
    for (const Caso& c : casos) {
        // The expected title identifies the row, as the records share most of their fields.
        SCOPED_TRACE(c.titulo);
        EXPECT_EQ(davu::titulo_condicao(c.registro), c.titulo);
    }
}

// A record without a kind, or an indicator record lacking its period and condition, must raise
// Falha rather than yield a partial title.
TEST(Titulos, RegistroNaoCompiladoFalha) {
    EXPECT_THROW(davu::titulo_condicao(Json::object()), davu::Falha);
    EXPECT_THROW(davu::titulo_condicao(Json{{"kind", "INDICADORES"}, {"indicator", "SMA"}}), davu::Falha);
}
