// Export file of bots and boxes: shapes, setup pages turned into bots, achar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comum/erros.h"
#include "comum/json.h"
#include "validador/backtest/exportacao.h"

using davu::Json;

namespace {

// Checks how ler_exportacao and carregar_arquivo turn an export into lists of bots and boxes, and
// how achar picks one element from such a list. Setup pages are the involved part: each page with
// at least one usable rule becomes a bot placed after those in the file, with its rules brought to
// one common shape. Most tests work on text held in memory; only the one for the byte order mark
// and unreadable files uses the temporary folder.
std::string pasta_temp() {
    const auto p = std::filesystem::temp_directory_path() /
                   ("davu_exportacao_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p.string();
}

// Gives the text of a refused search, or "(achou)" when an element was found, so one comparison
// covers both outcomes. Other exceptions pass through and fail the test.
std::string mensagem_achar(const Json& lista, const std::string& chave, const Json& alvo) {
    try {
        davu::achar(lista, chave, alvo);
    } catch (const davu::PedidoSaida& e) {
        return e.what();
    }
    return "(achou)";
}

}  // namespace

TEST(Exportacao, ListaSimplesEObjetoComBotsECaixas) {
    // A bare list is taken as the bots, and its elements are kept as they are, even one that is no
    // object.
    const auto a = davu::ler_exportacao(R"([{"id": 1, "name": "A", "x": [1, 2]}, "qualquer"])");
    EXPECT_EQ(a.bots, Json::parse(R"([{"id": 1, "name": "A", "x": [1, 2]}, "qualquer"])"));
    EXPECT_TRUE(a.caixas.empty());

    const auto b = davu::ler_exportacao(R"({"bots": [{"id": "b1"}], "caixas": [{"nome": "C"}], "outra": 1})");
    EXPECT_EQ(b.bots, Json::parse(R"([{"id": "b1"}])"));
    EXPECT_EQ(b.caixas, Json::parse(R"([{"nome": "C"}])"));

    // A null list counts the same as an empty one, unlike a value of another type, which is
    // refused.
    const auto c = davu::ler_exportacao(R"({"bots": null, "caixas": [], "setups": null})");
    EXPECT_TRUE(c.bots.empty());
    EXPECT_TRUE(c.caixas.empty());
}

TEST(Exportacao, PaginasDeSetupViramBots) {
    // The first page has four rules, of which only OVER and HIGHER have a known label. The second
    // page has no usable rule and yields no bot, while the third and fourth yield one each.
    const std::string texto = R"({
      "bots": [{"id": "b1", "name": "Um"}, {"id": "b2", "name": "Dois"}],
      "setups": {
        "X": {"pages": [
          {"name": "Página 1", "market": "R_10", "custom_rules": [
            {"contract_label": "OVER", "duration": "3", "duration_unit": "Segundos", "digit": 4,
             "barrier_sign": "", "barrier_value": "0", "hunter": 1, "active": null,
             "conditions": [{"kind": "PADRAO"}], "extra": "fora"},
            {"contract_label": "HIGHER", "duration": 0, "duration_unit": "segundos", "active": false,
             "barrier_value": 1.5, "barrier_sign": "-", "conditions": []},
            {"contract_label": "FOO"},
            {"duration": 5}
          ]},
          {"name": "", "market": "", "custom_rules": [{"contract_label": "BAR"}]},
          {"name": "", "market": "R_100", "custom_rules": [{"contract_label": "EVEN", "duration": "abc",
            "duration_unit": "m", "hunter": "", "active": 0}]},
          {"custom_rules": [{"contract_label": "CALL", "duration": true, "duration_unit": "Horas"}]}
        ]},
        "Y": {"pages": null},
        "Z": {},
        "W": {"pages": [{"name": "p", "custom_rules": null}]}
      }
    })";
    const auto ex = davu::ler_exportacao(texto);
    // Two bots from the file and three from the pages of X; the setups Y, Z and W add none and
    // raise no error.
    ASSERT_EQ(ex.bots.size(), 5u);
    EXPECT_TRUE(ex.caixas.empty());
    EXPECT_EQ(ex.bots[0]["id"], "b1");

    const Json& p1 = ex.bots[2];
    // Shows the conversions side by side: "3" becomes 3.0, a duration of 0 becomes 1, the digit
    // becomes text with "5" as default, and empty conditions become UNIVERSAL. "Segundos" is
    // shortened to "s" but the lower-case form is kept. A null active counts as true, and fields
    // outside the known set are dropped.
    EXPECT_EQ(davu::escrever_json(p1),
              R"({"id": "X-2", "name": "X · Página 1", "rows": [)"
              R"({"contract_label": "OVER", "duration": 3.0, "duration_unit": "s", "digit": "4", )"
              R"("barrier_sign": "+", "barrier_value": 0, "hunter": true, "active": true, )"
              R"("conditions": [{"kind": "PADRAO"}]}, )"
              R"({"contract_label": "HIGHER", "duration": 1, "duration_unit": "segundos", "digit": "5", )"
              R"("barrier_sign": "-", "barrier_value": 1.5, "hunter": false, "active": false, )"
              R"("conditions": [{"kind": "UNIVERSAL"}]}]})");

    // The page with no known label used no number.
    EXPECT_EQ(ex.bots[3]["id"], "X-3");
    // An empty page name is replaced by the market of the page.
    EXPECT_EQ(ex.bots[3]["name"], "X · R_100");
    // An unreadable duration falls back to 1. Here active is 0 and still gives true, while the
    // literal false above gives false.
    EXPECT_EQ(davu::escrever_json(ex.bots[3]["rows"][0]),
              R"({"contract_label": "EVEN", "duration": 1, "duration_unit": "m", "digit": "5", )"
              R"("barrier_sign": "+", "barrier_value": 0, "hunter": false, "active": true, )"
              R"("conditions": [{"kind": "UNIVERSAL"}]})");

    EXPECT_EQ(ex.bots[4]["id"], "X-4");
    // With neither name nor market nothing follows the dot, and the space after it is trimmed.
    EXPECT_EQ(ex.bots[4]["name"], "X ·");
    EXPECT_EQ(ex.bots[4]["rows"][0]["duration"], Json(1.0));
    // true is read as the number 1.0, and the type is checked apart from the value because the
    // default duration is written as the integer 1.
    EXPECT_TRUE(ex.bots[4]["rows"][0]["duration"].is_number_float());
    EXPECT_EQ(ex.bots[4]["rows"][0]["duration_unit"], "h");
}

TEST(Exportacao, PrimeiraPaginaSemBotsGanhaZero) {
    const auto ex = davu::ler_exportacao(
        R"({"setups": {"S": {"pages": [{"name": "a", "custom_rules": [{"contract_label": "ODD"}]},)"
        R"({"name": "b", "custom_rules": [{"contract_label": "PUT"}]}]}}})");
    ASSERT_EQ(ex.bots.size(), 2u);
    // The number in the id is the count of bots gathered so far, so it starts at 0 here and at 2
    // in the test above, where the file brought two bots.
    EXPECT_EQ(ex.bots[0]["id"], "S-0");
    EXPECT_EQ(ex.bots[1]["id"], "S-1");
    EXPECT_EQ(ex.bots[1]["name"], "S · b");
}

TEST(Exportacao, ArquivoComBomEFalhas) {
    const std::string dir = pasta_temp();
    const std::string com_bom = dir + "/bom.json";
    // The three bytes in front are the UTF-8 byte order mark, which the reader has to skip before
    // parsing.
    std::ofstream(com_bom, std::ios::binary) << "\xEF\xBB\xBF" << R"({"caixas": [{"nome": "Ç"}]})";
    EXPECT_EQ(davu::carregar_arquivo(com_bom).caixas, Json::parse(R"([{"nome": "Ç"}])"));

    EXPECT_THROW(davu::carregar_arquivo(dir + "/nao_existe.json"), davu::Falha);
    // Broken JSON, a root that is neither list nor object, a byte that is not UTF-8, and
    // containers of the wrong type at each level of setups and in bots must all end in Falha.
    const std::vector<std::string> ruins = {
        "", "{", "[1,]", "\"texto\"", "42", "\xFF[]",
        R"({"setups": [1]})", R"({"setups": {"S": 1}})", R"({"setups": {"S": {"pages": [1]}}})",
        R"({"setups": {"S": {"pages": [{"custom_rules": [1]}]}}})", R"({"bots": {"a": 1}})",
    };
    for (const auto& t : ruins) EXPECT_THROW(davu::ler_exportacao(t), davu::Falha) << t;
    std::filesystem::remove_all(dir);
}

TEST(Exportacao, AcharPorIdOuNome) {
    const Json bots = Json::parse(R"([
        {"id": "b1", "name": "meu bot"},
        {"id": "b2", "name": "Alpha"},
        {"id": "b3", "name": "Alpha 2"},
        {"id": "alpha 2", "name": "Outro"},
        {"id": 7, "name": "AJUSTÁVEL"},
        {"name": "Sem id"}
    ])");
    struct Caso {
        Json alvo;
        std::string chave, id_esperado;
    };
    // The target is trimmed and lowered, then compared whole with id and chosen key, element by
    // element; a part of the text counts only when no whole match exists and a single element has
    // it. Numbers are compared as text, so "7" and 7 both find the id 7.
    const std::vector<Caso> casos = {
        {" Meu Bot ", "name", "b1"},
        {"alpha", "name", "b2"},       // exact beats substring
        {"ALPHA 2", "name", "b3"},     // earlier name beats later id
        {"B2", "name", "b2"},
        {"7", "name", "7"},
        {Json(7), "name", "7"},
        {"ajustável", "name", "7"},    // accented capitals lowered
        {"bot", "name", "b1"},         // single substring
        {"sem", "name", "None"},
        {Json(nullptr), "id", "None"}, // a null target finds the bot without id
    };
    for (const Caso& c : casos) {
        const Json r = davu::achar(bots, c.chave, c.alvo);
        // Compares the written id: the number 7 appears without quotes, the others with them, and
        // a bot without id is shown as "None".
        EXPECT_EQ(davu::escrever_json(r.contains("id") ? r["id"] : Json("None")) ,
                  c.id_esperado == "7" ? "7" : "\"" + c.id_esperado + "\"")
            << davu::escrever_json(c.alvo);
    }
    // The id that an earlier element equals wins over a later name.
    const Json l2 = Json::parse(R"([{"id": "x", "name": "a"}, {"id": "y", "name": "x"}])");
    EXPECT_EQ(davu::achar(l2, "name", "x")["id"], "x");
    // A box's botId found as the single id that contains it.
    const Json l3 = Json::parse(R"([{"id": "setup-0"}, {"id": "bot-17"}])");
    // Only "bot-17" contains "17", so the partial match is unique and accepted.
    EXPECT_EQ(davu::achar(l3, "id", "17")["id"], "bot-17");
}

TEST(Exportacao, AcharFalhaListandoOsNomes) {
    const Json bots = Json::parse(R"([{"id": "b1", "name": "Alpha 1"}, {"id": "b2", "name": "Alpha 2"},
                                      {"id": "b3"}, {"id": "b4", "name": null}])");
    // "alpha" is part of two names and equal to none, so the search is refused. The message quotes
    // the target with its spaces, and an absent or null name is listed as "None".
    EXPECT_EQ(mensagem_achar(bots, "name", "  alpha "),
              "não achei \"  alpha \" (ou achei mais de um). Disponíveis: \"Alpha 1\", \"Alpha 2\", \"None\", "
              "\"None\"");
    EXPECT_EQ(mensagem_achar(bots, "name", "zeta"),
              "não achei \"zeta\" (ou achei mais de um). Disponíveis: \"Alpha 1\", \"Alpha 2\", \"None\", "
              "\"None\"");
    // Every bot has an id: a box without botId finds none, and quotes None.
    EXPECT_EQ(mensagem_achar(Json::parse(R"([{"id": "a", "name": "A"}])"), "id", Json(nullptr)),
              "não achei \"None\" (ou achei mais de um). Disponíveis: \"a\"");
    // An empty list gives the same message with nothing after the colon and space.
    EXPECT_EQ(mensagem_achar(Json::array(), "nome", "C"), "não achei \"C\" (ou achei mais de um). Disponíveis: ");
}
