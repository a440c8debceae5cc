// Rule line: compile of every contract family and condition kind, and the refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "comum/erros.h"
#include "comum/json.h"
#include "validador/backtest/regra.h"

using davu::Json;
using davu::Regra;

namespace {

Json j(const std::string& texto) { return davu::ler_json(texto); }

// A row of the given contract fields with a single UNIVERSAL condition.
Json linha(const std::string& campos, const std::string& conds = R"([{"kind": "UNIVERSAL"}])") {
    // The fields arrive as raw JSON members without braces, so a test can choose between a missing
    // key, null, 5, 5.0 and "5". The comma is added only when there are fields, to keep the text
    // valid for an empty list.
    std::string t = "{" + campos;
    if (!campos.empty()) t += ", ";
    return j(t + "\"conditions\": " + conds + "}");
}

// A CALL row of 5 ticks with these conditions.
Json com_conds(const std::string& conds) { return linha(R"("contract_label": "CALL", "duration": 5)", conds); }

// Gives the refusal text, or a marker when the row compiles. Any other standard exception gets a
// prefix, so it cannot pass for the expected message even if its text is the same. Handlers are
// tried in order, which is why ErroMensagem comes first.
std::string recusa(const Json& r) {
    try {
        Regra R(r, 0);
    } catch (const davu::ErroMensagem& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("<outra falha> ") + e.what();
    }
    return "<compilou>";
}

}  // namespace

// Fixes how loose field values are read. An absent, empty or zero unit becomes ticks, and true
// counts as a duration of 1. The hunter flag follows plain truthiness, so the text "false" turns
// it on. A missing digit becomes 5, whereas an explicit null becomes the text None, which is
// allowed for ODD because that contract does not use a digit. CALL likewise ignores an unreadable
// barrier.
TEST(Regra, CamposDoContrato) {
    struct Caso {
        std::string campos;
        const char* label;
        const char* un;
        int64_t N;
        const char* digit;
        bool hunter;
        const char* chave;
    };
    const Caso casos[] = {
        {R"("contract_label": "CALL", "duration": "5")", "CALL", "t", 5, "5", false, "CALL"},
        {R"("contract_label": "PUT", "duration": 5.0, "duration_unit": "m")", "PUT", "m", 5, "5", false, "PUT"},
        {R"("contract_label": "CALL", "duration": "5.0", "duration_unit": "")", "CALL", "t", 5, "5", false, "CALL"},
        {R"("contract_label": "CALL", "duration": true, "duration_unit": 0)", "CALL", "t", 1, "5", false, "CALL"},
        {R"("contract_label": "PUT", "duration": "86400", "duration_unit": "s")", "PUT", "s", 86400, "5", false, "PUT"},
        {R"("contract_label": "CALL", "duration": 24, "duration_unit": "h", "barrier_value": "x")", "CALL", "h", 24,
         "5", false, "CALL"},
        {R"("contract_label": "OVER", "duration": 1)", "OVER", "t", 1, "5", false, "OVER 5"},
        {R"("contract_label": "OVER", "duration": 1, "digit": 4)", "OVER", "t", 1, "4", false, "OVER 4"},
        {R"("contract_label": "UNDER", "duration": 10, "digit": "9")", "UNDER", "t", 10, "9", false, "UNDER 9"},
        {R"("contract_label": "MATCH", "duration": 1, "digit": "0")", "MATCH", "t", 1, "0", false, "MATCH 0"},
        {R"("contract_label": "DIFERE", "duration": 2, "digit": "3", "hunter": "false")", "DIFERE", "t", 2, "3",
         true, "DIFERE 3"},
        {R"("contract_label": "EVEN", "duration": 1, "digit": "7", "hunter": true)", "EVEN", "t", 1, "7", true, "EVEN"},
        {R"("contract_label": "ODD", "duration": 1, "digit": null, "hunter": 0)", "ODD", "t", 1, "None", false, "ODD"},
        {R"("contract_label": "ONLY UP", "duration": 2, "hunter": "")", "ONLY UP", "t", 2, "5", false, "ONLY UP"},
        {R"("contract_label": "ONLY DOWN", "duration": 5, "hunter": null)", "ONLY DOWN", "t", 5, "5", false,
         "ONLY DOWN"},
        {R"("contract_label": "HIGHER", "duration": 5, "barrier_value": 0.5)", "HIGHER", "t", 5, "5", false, "HIGHER"},
        {R"("contract_label": "NO TOUCH", "duration": 3, "duration_unit": "m", "barrier_value": "1.2")", "NO TOUCH",
         "m", 3, "5", false, "NO TOUCH"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.campos);
        const Regra R(linha(c.campos), 0);
        EXPECT_EQ(R.label, c.label);
        EXPECT_EQ(R.un, c.un);
        EXPECT_EQ(R.N, c.N);
        EXPECT_EQ(R.digit, c.digit);
        EXPECT_EQ(R.hunter, c.hunter);
        // The digit is part of the rate key only for OVER, UNDER, MATCH and DIFERE. EVEN with
        // digit 7 keeps the plain key EVEN.
        EXPECT_EQ(R.chave_taxa, c.chave);
        EXPECT_EQ(R.contrato, c.chave);
        // A UNIVERSAL condition asks for no history beyond the current tick, so need stays at its
        // minimum of 1.
        EXPECT_EQ(R.need, 1);
        EXPECT_EQ(R.gatilho, "UNIVERSAL");
        ASSERT_EQ(R.conds.size(), 1u);
    }
}

// The name adds the position to the letter A, with no wrap after Z: position 26 gives the next
// ASCII character, an opening bracket. The last check uses the constructor with the arguments
// swapped, which must name the rule in the same way.
TEST(Regra, NomePelaPosicao) {
    const Json r = linha(R"("contract_label": "CALL", "duration": 1)");
    EXPECT_EQ(Regra(r, 0).nome, "PADRÃO A");
    EXPECT_EQ(Regra(r, 0).i, 0);
    EXPECT_EQ(Regra(r, 1).nome, "PADRÃO B");
    EXPECT_EQ(Regra(r, 25).nome, "PADRÃO Z");
    EXPECT_EQ(Regra(r, 26).nome, "PADRÃO [");
    EXPECT_EQ(Regra(r, 26).i, 26);
    EXPECT_EQ(Regra(2, r).nome, "PADRÃO C");
}

// Each case has the full expected text, since the message is what the user gets to read. Where a
// row has two faults, the case also fixes which check runs first.
TEST(Regra, RecusaComAMensagemDoApp) {
    struct Caso {
        Json r;
        std::string msg;
    };
    // Given for windows of 0 and 501 and for values that are not numbers. A huge number such as
    // 1e300 gets it as well.
    const std::string pct_janela = "Janela da porcentagem: 1 a 500 ticks";
    // Covers a count below zero, above the window or absent. It is decided before the whole-number
    // check on the window: 10.5 with count 10.6 gets this message, and 10.5 with count 3 gets the
    // one about a whole window.
    const std::string pct_qtd = "Quantidade da porcentagem deve estar entre 0 e a janela";
    // The digit must be exactly one ASCII character from 0 to 9. The float 4.0, a leading blank
    // and a digit of another script are all refused.
    const std::string dig = "Dígito deve ser 0 a 9";
    // The contract part is valid, so a refusal can come only from the percentage fields. Both
    // arguments are pasted in as JSON, which means a text value has to bring its own quotes.
    auto pct = [](const std::string& y, const std::string& x) {
        return com_conds(R"([{"kind": "PORCENTAGEM", "percent_item": "UP", "percent_window": )" + y +
                         R"(, "percent_count": )" + x + "}]");
    };
    // Same idea for indicators: the contract is valid and the caller supplies the indicator
    // members as JSON text.
    auto ind = [](const std::string& campos) {
        return com_conds(R"([{"kind": "INDICADORES", )" + campos + "}]");
    };
    // An unknown label is reported before a missing trigger, as the first case shows with both
    // faults. Labels, units and condition kinds are not trimmed, and labels and units keep their
    // case, while a kind is raised to capitals before it is matched and quoted. A lone timer
    // number is read as seconds, so "99" is reported as an invalid second. For indicators the
    // limit applies to the history needed: SMA 590 would need 591 ticks and is refused, and MACD
    // 500, 26, 100 would need 500 + 100 + 1 = 601.
    const Caso casos[] = {
        {linha(R"("contract_label": "call")", "[]"), "Contrato desconhecido: call"},
        {linha(R"("duration": 1)"), "Contrato desconhecido: None"},
        {linha(R"("contract_label": null, "duration": 1)"), "Contrato desconhecido: None"},
        {linha(R"("contract_label": 5, "duration": 1)"), "Contrato desconhecido: 5"},
        {linha(R"("contract_label": "NO  TOUCH", "duration": 1)"), "Contrato desconhecido: NO  TOUCH"},
        {j(R"({"contract_label": "CALL", "duration": 5})"), "Linha sem gatilho"},
        {linha(R"("contract_label": "CALL", "duration": 5)", "[]"), "Linha sem gatilho"},
        {linha(R"("contract_label": "CALL", "duration": 5)", "null"), "Linha sem gatilho"},
        {linha(R"("contract_label": "ODD", "duration": 5, "duration_unit": "s")"), "ODD não aceita segundos"},
        {linha(R"("contract_label": "ONLY UP", "duration": 5, "duration_unit": "h")"), "ONLY UP não aceita horas"},
        {linha(R"("contract_label": "CALL", "duration": 5, "duration_unit": "d")"), "CALL não aceita d"},
        {linha(R"("contract_label": "CALL", "duration": 5, "duration_unit": "sm")"), "CALL não aceita sm"},
        {linha(R"("contract_label": "CALL", "duration": 5, "duration_unit": "T")"), "CALL não aceita T"},
        {linha(R"("contract_label": "CALL", "duration": 5, "duration_unit": true)"), "CALL não aceita True"},
        {linha(R"("contract_label": "CALL", "duration": 0)"), "Duração inválida"},
        {linha(R"("contract_label": "CALL", "duration": -1)"), "Duração inválida"},
        {linha(R"("contract_label": "CALL", "duration": 2.5)"), "Duração inválida"},
        {linha(R"("contract_label": "CALL", "duration": "")"), "Duração inválida"},
        {linha(R"("contract_label": "CALL", "duration": null)"), "Duração inválida"},
        {linha(R"("contract_label": "CALL")"), "Duração inválida"},
        {linha(R"("contract_label": "CALL", "duration": "Infinity")"), "Duração inválida"},
        {linha(R"("contract_label": "CALL", "duration": 11)"), "Na Deriv, CALL aceita de 1 a 10 ticks"},
        {linha(R"("contract_label": "CALL", "duration": 10, "duration_unit": "s")"),
         "Na Deriv, CALL aceita de 15 a 86400 segundos"},
        {linha(R"("contract_label": "PUT", "duration": 1441, "duration_unit": "m")"),
         "Na Deriv, PUT aceita de 1 a 1440 minutos"},
        {linha(R"("contract_label": "CALL", "duration": 25, "duration_unit": "h")"),
         "Na Deriv, CALL aceita de 1 a 24 horas"},
        {linha(R"("contract_label": "ONLY UP", "duration": 1)"), "Na Deriv, ONLY UP aceita de 2 a 5 ticks"},
        {linha(R"("contract_label": "HIGHER", "duration": 4)"), "Na Deriv, HIGHER aceita de 5 a 10 ticks"},
        // Huge whole durations are refused by the range, never converted out of range.
        {linha(R"("contract_label": "CALL", "duration": 1e300)"), "Na Deriv, CALL aceita de 1 a 10 ticks"},
        {linha(R"("contract_label": "CALL", "duration": "99999999999999999999")"),
         "Na Deriv, CALL aceita de 1 a 10 ticks"},
        {linha(R"("contract_label": "OVER", "duration": 1, "digit": "9")"), "OVER 9 não existe na Deriv (use 0 a 8)"},
        {linha(R"("contract_label": "UNDER", "duration": 1, "digit": "0")"), "UNDER 0 não existe na Deriv (use 1 a 9)"},
        {linha(R"("contract_label": "UNDER", "duration": 1, "digit": 0)"), "UNDER 0 não existe na Deriv (use 1 a 9)"},
        {linha(R"("contract_label": "MATCH", "duration": 1, "digit": 10)"), dig},
        {linha(R"("contract_label": "MATCH", "duration": 1, "digit": "")"), dig},
        {linha(R"("contract_label": "MATCH", "duration": 1, "digit": null)"), dig},
        {linha(R"("contract_label": "DIFERE", "duration": 1, "digit": 4.0)"), dig},
        {linha(R"("contract_label": "OVER", "duration": 1, "digit": " 4")"), dig},
        {linha(R"("contract_label": "OVER", "duration": 1, "digit": "\u0664")"), dig},
        {linha(R"("contract_label": "HIGHER", "duration": 5)"), "Barreira deve ser maior que 0"},
        {linha(R"("contract_label": "LOWER", "duration": 5, "barrier_value": 0)"), "Barreira deve ser maior que 0"},
        {linha(R"("contract_label": "TOUCH", "duration": 5, "barrier_value": "NaN")"), "Barreira deve ser maior que 0"},
        {linha(R"("contract_label": "TOUCH", "duration": 5, "barrier_value": -0.1)"), "Barreira deve ser maior que 0"},
        // Contract faults come before condition faults.
        {linha(R"("contract_label": "CALL", "duration": 0)", R"([{"kind": "X"}])"), "Duração inválida"},
        {com_conds(R"([{"kind": " TIMER", "timer": "10"}])"), "Tipo de condição desconhecido:  TIMER"},
        {com_conds(R"([{"kind": "indicadores2"}])"), "Tipo de condição desconhecido: INDICADORES2"},
        {com_conds(R"([{"kind": "PADRÃO", "pattern": ""}])"), "Padrão vazio"},
        {com_conds(R"([{"kind": "padrao", "pattern": "OX"}])"), "Código inválido em \"OX\" (use O E U D N e 0-9)"},
        {com_conds(R"([{"kind": "TIMER", "timer": "24:00:00"}])"), "TIMER: hora inválido \"24\" (use 0 a 23 ou XX)"},
        {com_conds(R"([{"kind": "TIMER"}])"), "TIMER: segundo inválido \"\" (use 0 a 59 ou XX)"},
        {pct("0", "0"), pct_janela},
        {pct("501", "3"), pct_janela},
        {pct("null", "3"), pct_janela},
        {pct("\"abc\"", "3"), pct_janela},
        {pct("1e300", "3"), pct_janela},
        {pct("10", "11"), pct_qtd},
        {pct("10", "-1"), pct_qtd},
        {pct("10", "null"), pct_qtd},
        {pct("10.5", "3"), "Janela da porcentagem deve ser inteira"},
        {pct("10.5", "10.6"), pct_qtd},
        {ind(R"("indicator": "SMA", "indicator_period": 590)"), "SMA: período grande demais (máx. ~590 ticks)"},
        {ind(R"("indicator": "MACD", "indicator_fast": 500, "indicator_slow": 26, "indicator_signal": 100)"),
         "MACD: período grande demais (máx. ~590 ticks)"},
        {ind(R"("indicator": "MACD", "indicator_fast": 12, "indicator_slow": 1e300, "indicator_signal": 1e300)"),
         "MACD: período grande demais (máx. ~590 ticks)"},
        {ind(R"("indicator": "EMA", "indicator_period": "99999999999999999999")"),
         "EMA: período grande demais (máx. ~590 ticks)"},
        {ind(R"("indicator": "RSI", "indicator_period": 1e300)"), "RSI: período grande demais (máx. ~590 ticks)"},
        {ind(R"("indicator_period": 600)"), "None: período grande demais (máx. ~590 ticks)"},
        // The earlier faulty condition gives the message.
        {com_conds(R"([{"kind": "TIMER", "timer": "99"}, {"kind": "PADRÃO", "pattern": ""}])"),
         "TIMER: segundo inválido \"99\" (use 0 a 59 ou XX)"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.r.dump());
        // A row that compiles by mistake shows up here as a mismatch with the marker text, so no
        // separate failure call is needed.
        EXPECT_EQ(recusa(c.r), c.msg);
    }
}

// A row of the wrong shape is a different kind of error from a rule the user can correct. It must
// raise Falha and not ErroMensagem. The shapes tried are a list and a text in place of the row, a
// text and an object in place of the condition list, and a text in place of a condition.
TEST(Regra, LinhaForaDoFormatoNaoEhRecusaDeMensagem) {
    for (const char* r : {R"([1, 2])", R"("CALL")",
                          R"({"contract_label": "CALL", "duration": 5, "conditions": "abc"})",
                          R"({"contract_label": "CALL", "duration": 5, "conditions": {"kind": "UNIVERSAL"}})",
                          R"({"contract_label": "CALL", "duration": 5, "conditions": ["UNIVERSAL"]})"}) {
        SCOPED_TRACE(r);
        try {
            Regra R(j(r), 0);
            ADD_FAILURE() << "compilou";
        } catch (const davu::ErroMensagem&) {
            // This handler stands before the one for Falha, so a message refusal is caught and
            // reported here and cannot be taken for the expected failure.
            ADD_FAILURE() << "recusa de mensagem";
        } catch (const davu::Falha&) {
        }
    }
}

// Compiles one row with every kind of condition and compares each result as JSON text. Text also
// shows key order and the difference between 7 and 7.0, and it allows NaN to be compared, which
// would fail by value.
TEST(Regra, CondicoesCompiladas) {
    // The ~ in the raw string delimiter is needed because the pattern "(d1>4)" puts a closing
    // parenthesis right before a quote, which would end a plain raw string.
    const Json r = com_conds(R"~([
        {"kind": "", "extra": 1},
        {"kind": "padrão", "pattern": " oe ; uUd "},
        {"kind": "Padrao", "pattern": "(d1>4)"},
        {"kind": "TIMER", "timer": " 5 : 3 : 1 "},
        {"kind": "PORCENTAGEM", "percent_window": "10", "percent_count": 7, "percent_item": "UP",
         "percent_operator": "MAIOR OU IGUAL"},
        {"kind": "INDICADORES", "indicator": "RSI", "indicator_period": "14", "indicator_condition": "PREÇO ACIMA"},
        {"indicator": "MACD", "kind": "indicadores", "indicator_fast": 12, "indicator_slow": 26.4,
         "indicator_signal": "9", "indicator_deviation": "2", "indicator_threshold": 70,
         "indicator_condition": "CRUZOU PARA CIMA"},
        {"kind": null}
    ])~");
    const Regra R(r, 3);
    // Must stop the test on failure, because the lines below index the conditions up to 7.
    ASSERT_EQ(R.conds.size(), 8u);
    // An empty kind becomes UNIVERSAL in its old place in the object, and keys the compiler does
    // not know are kept.
    EXPECT_EQ(davu::escrever_json(R.conds[0]), R"({"kind": "UNIVERSAL", "extra": 1})");
    // The pattern stays as typed, and the compiled alternatives go in a separate key at the end. A
    // kind written as "padrão" or "Padrao" ends up in the one spelling PADRÃO.
    EXPECT_EQ(davu::escrever_json(R.conds[1]),
              R"({"kind": "PADRÃO", "pattern": " oe ; uUd ", "_alts": [["seq", "OE"], ["seq", "UUD"]]})");
    EXPECT_EQ(davu::escrever_json(R.conds[2]),
              R"~({"kind": "PADRÃO", "pattern": "(d1>4)", "_alts": [["pos", [[1, ">", 4]]]]})~");
    // Blanks around the parts are accepted, and _timer holds hour, minute and second as numbers in
    // that order.
    EXPECT_EQ(davu::escrever_json(R.conds[3]), R"({"kind": "TIMER", "timer": " 5 : 3 : 1 ", "_timer": [5, 3, 1]})");
    // Values are converted in place to fixed types: the window text "10" becomes an integer, and
    // the count 7 becomes a float, written as 7.0.
    EXPECT_EQ(davu::escrever_json(R.conds[4]),
              R"({"kind": "PORCENTAGEM", "percent_window": 10, "percent_count": 7.0, "percent_item": "UP", )"
              R"("percent_operator": "MAIOR OU IGUAL"})");
    // PREÇO ACIMA is not a condition of RSI, so it is replaced by the first name in the RSI list.
    // Absent periods become 1, while an absent deviation or threshold becomes NaN.
    EXPECT_EQ(davu::escrever_json(R.conds[5]),
              R"({"kind": "INDICADORES", "indicator": "RSI", "indicator_period": 14, )"
              R"("indicator_condition": "RSI MAIOR OU IGUAL", "indicator_fast": 1, "indicator_slow": 1, )"
              R"("indicator_signal": 1, "indicator_deviation": NaN, "indicator_threshold": NaN})");
    // A slow period of 26.4 is cut to 26. The condition name is valid for MACD and stays; the
    // absent general period is added at the end as 1.
    EXPECT_EQ(davu::escrever_json(R.conds[6]),
              R"({"indicator": "MACD", "kind": "INDICADORES", "indicator_fast": 12, "indicator_slow": 26, )"
              R"("indicator_signal": 9, "indicator_deviation": 2.0, "indicator_threshold": 70.0, )"
              R"("indicator_condition": "CRUZOU PARA CIMA", "indicator_period": 1})");
    EXPECT_EQ(davu::escrever_json(R.conds[7]), R"({"kind": "UNIVERSAL"})");
    // Needs: pattern 4, percentage 11, RSI 15, MACD 26 + 9 + 1.
    EXPECT_EQ(R.need, 36);
    // The label joins the conditions in order. Patterns are raised to capitals but keep their
    // blanks, timer parts are padded to two digits, and the missing RSI threshold appears as nan.
    EXPECT_EQ(R.gatilho,
              "UNIVERSAL + PADRÃO  OE ; UUD  + PADRÃO (D1>4) + TIMER 05:03:01 + UP >= 7.0/10 + "
              "RSI(14) MAIOR OU IGUAL nan + MACD(12,26,9) CRUZOU PARA CIMA + UNIVERSAL");
    EXPECT_EQ(R.nome, "PADRÃO D");
    // The row itself is left as it was.
    EXPECT_EQ(r["conditions"][1]["kind"], "padrão");
    EXPECT_FALSE(r["conditions"][1].contains("_alts"));
}

// A percentage window of 20 needs 21 ticks, one more than the window, which outweighs the 4 of the
// pattern OEU beside it. SMA adds one to its period, so 589 gives 590, the largest accepted. A
// missing period or a period of 0 counts as 1 and gives 2. Lower-case "macd" is not treated as
// MACD: its fast period of 500 is ignored and the general period of 20 gives 21.
TEST(Regra, NecessidadeDaLinha) {
    struct Caso {
        std::string conds;
        int64_t need;
    };
    const Caso casos[] = {
        {R"([{}])", 1},
        {R"([{"kind": 0}, {"kind": "TIMER", "timer": 10}])", 1},
        {R"([{"kind": "PADRÃO", "pattern": "OEU"}, {"kind": "PORCENTAGEM", "percent_window": 20,
             "percent_count": 1, "percent_item": "UP"}])", 21},
        {R"([{"kind": "PORCENTAGEM", "percent_window": 500, "percent_count": 500.0, "percent_item": "1"}])", 501},
        {R"~([{"kind": "PADRÃO", "pattern": "(D50=1)"}])~", 50},
        {R"([{"kind": "INDICADORES", "indicator": "SMA", "indicator_period": 589}])", 590},
        {R"([{"kind": "INDICADORES", "indicator": "SMA"}])", 2},
        {R"([{"kind": "INDICADORES", "indicator": "BBA", "indicator_period": 0}])", 2},
        {R"([{"kind": "INDICADORES", "indicator": "MACD", "indicator_fast": 12, "indicator_slow": 26,
             "indicator_signal": 9}])", 36},
        {R"([{"kind": "INDICADORES", "indicator": "macd", "indicator_period": 20, "indicator_fast": 500}])", 21},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.conds);
        // Builds the whole rule for each case, so the need is checked as the compiler combines it
        // and not per condition.
        EXPECT_EQ(Regra(com_conds(c.conds), 0).need, c.need);
    }
}

// The list for each indicator decides which condition names survive compilation, and its order
// matters because the first name replaces an invalid one.
TEST(Regra, CondicoesDeIndicador) {
    using V = std::vector<std::string>;
    // The four moving averages share this list.
    const V medias{"PREÇO ACIMA", "PREÇO ABAIXO", "INDICADOR SUBINDO", "INDICADOR DESCENDO"};
    // It is also the fallback for codes that are not listed, among them lower-case "sma", null and
    // a number, as the loop further down checks.
    const V macd{"MACD ACIMA DO SIGNAL", "MACD ABAIXO DO SIGNAL", "HISTOGRAMA POSITIVO",
                 "HISTOGRAMA NEGATIVO",  "CRUZOU PARA CIMA",      "CRUZOU PARA BAIXO"};
    for (const char* m : {"SMA", "SMAA", "EMA", "EMAA"}) EXPECT_EQ(davu::condicoes_indicador(m), medias);
    EXPECT_EQ(davu::condicoes_indicador("BB"), (V{"PREÇO ACIMA BANDA SUPERIOR", "PREÇO ABAIXO BANDA INFERIOR",
                                                  "PREÇO DENTRO DAS BANDAS", "PREÇO FORA DAS BANDAS"}));
    EXPECT_EQ(davu::condicoes_indicador("BBA"),
              (V{"PREÇO ACIMA DA LINHA", "PREÇO ABAIXO DA LINHA", "LINHA SUBINDO", "LINHA DESCENDO"}));
    EXPECT_EQ(davu::condicoes_indicador("RSIA"), (V{"RSI MAIOR OU IGUAL", "RSI MENOR OU IGUAL"}));
    for (const Json& m : {Json("MACD"), Json("sma"), Json(nullptr), Json(3)}) {
        EXPECT_EQ(davu::condicoes_indicador(m), macd);
    }
    // An unlisted code takes the MACD names; a valid name is kept.
    const Regra R(com_conds(R"([{"kind": "INDICADORES", "indicator": "XYZ", "indicator_condition": "CRUZOU PARA BAIXO"},
                                {"kind": "INDICADORES", "indicator": "BB", "indicator_condition": "LINHA SUBINDO"}])"),
                  0);
    // XYZ is unknown and so uses the MACD list, where this name is valid and is left alone.
    EXPECT_EQ(R.conds[0]["indicator_condition"], "CRUZOU PARA BAIXO");
    // LINHA SUBINDO belongs to BBA and not to BB, so it gives way to the first BB name.
    EXPECT_EQ(R.conds[1]["indicator_condition"], "PREÇO ACIMA BANDA SUPERIOR");
}
