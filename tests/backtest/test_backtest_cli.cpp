// Validator command line: option parsing, box and bot choice, overrides, entries file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comum/erros.h"
#include "comum/json.h"
#include "validador/backtest/linha_comando.h"

using davu::ArgsBacktest;
using davu::Json;
using davu::LeituraArgs;

namespace {

// Checks the command line in two stages. First, analisar_argumentos turns a list of arguments into
// a LeituraArgs whose tipo says run, usage error or help. Then davu::preparar joins the arguments
// of a run with an export file into the bot, the box and the payout table. The plain tests need no
// input file; those on BacktestCliPreparo write a small export to a temporary folder and go
// through both stages. The last test covers texto_csv, which writes the entries of a run as text.
LeituraArgs ler(const std::vector<std::string>& a) { return davu::analisar_argumentos(a); }

class BacktestCliPreparo : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart. Tests within one
        // process use the same path in turn, which works because TearDown removes the folder after
        // each.
        dir_ = std::filesystem::temp_directory_path() / ("davu_cli_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        arquivo_ = (dir_ / "export.json").string();
        // The unnamed stream is destroyed at the end of this statement, so the file is complete
        // before a test reads it. The first box has every setting, while the second has no
        // barreira, gestao or limites and names its bot only by "1".
        std::ofstream(arquivo_, std::ios::binary) << R"({
          "bots": [{"id": "bot-1", "name": "Par", "rows": []}, {"id": "bot-2", "name": "Impar", "rows": []}],
          "caixas": [
            {"id": "cx1", "nome": "Caixa Um", "botId": "bot-2", "mercados": ["R_10"], "barreira": 3,
             "gestao": {"modo": "MARTINGALE", "stake": 1.0, "fator": 3.0, "lucro": 0.0}, "limites": {"sl": 5}},
            {"id": "cx2", "nome": "Sem Gestao", "botId": "1", "mercados": ["R_25"]}
          ]})";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Puts the export path in front of the given options and runs both stages. A parse failure is
    // recorded with EXPECT, as ASSERT can't be used in a function that returns a value. The davu::
    // prefix on the last call is needed because this member hides the free function.
    davu::Preparo preparar(std::vector<std::string> extra) {
        extra.insert(extra.begin(), arquivo_);
        const LeituraArgs l = ler(extra);
        EXPECT_EQ(l.tipo, LeituraArgs::Tipo::rodar) << l.texto;
        return davu::preparar(l.args);
    }

    std::filesystem::path dir_;
    std::string arquivo_;
};

}  // namespace

TEST(BacktestCli, OpcoesEValores) {
    // The file may stand between options, values may follow a space or "=", and "--mer" and
    // "--sem-lim" are accepted as shortened names. "-0.5" and "-5" are taken as values in spite of
    // their dash.
    const LeituraArgs l = ler({"--bot", "x", "e.json", "--barreira", "3", "--barreira=0", "--stake", "-0.5",
                               "--fator", "1e1", "--lucro", " 2.5 ", "--modo", "AJUSTAVEL", "--sem-lim",
                               "--mer", "R_10", "--ini", "-5", "--csv=", "--taxas", "{}"});
    ASSERT_EQ(l.tipo, LeituraArgs::Tipo::rodar) << l.texto;
    const ArgsBacktest& a = l.args;
    EXPECT_EQ(a.arquivo, "e.json");
    EXPECT_EQ(a.bot, "x");
    EXPECT_EQ(a.barreira, 0);  // the last value counts
    EXPECT_EQ(a.stake, -0.5);
    EXPECT_EQ(a.fator, 10.0);
    EXPECT_EQ(a.lucro, 2.5);
    EXPECT_EQ(a.modo, "AJUSTAVEL");
    EXPECT_TRUE(a.sem_limites);
    EXPECT_EQ(a.mercados, "R_10");
    EXPECT_EQ(a.ini, "-5");
    // An option given with an empty value reads as empty text, while caixa and json, which were
    // not given, test as false.
    EXPECT_EQ(a.csv, "");
    EXPECT_EQ(a.taxas, "{}");
    EXPECT_FALSE(a.caixa);
    EXPECT_FALSE(a.json);
}

TEST(BacktestCli, ErrosDeUsoEAjuda) {
    // Covers an absent or second file, unknown or ambiguous options, values of the wrong form, an
    // integer beyond 64 bits, a decimal comma, an option with no value and a flag given one.
    // "--bot" does not take "--caixa" as its value.
    const std::vector<std::vector<std::string>> ruins = {
        {},
        {"--bot", "x"},
        {"a.json", "b.json"},
        {"a.json", "--nada"},
        {"a.json", "-x"},
        {"a.json", "--c", "x"},           // --caixa or --csv
        {"a.json", "--modo", "fixo"},
        {"a.json", "--modo", "AJUSTÁVEL"},
        {"a.json", "--barreira", "0x10"},
        {"a.json", "--barreira", "1.0"},
        {"a.json", "--barreira", "99999999999999999999"},
        {"a.json", "--stake", "0,35"},
        {"a.json", "--fator", "dois"},
        {"a.json", "--lucro"},
        {"a.json", "--bot", "--caixa", "x"},
        {"a.json", "--sem-limites=1"},
    };
    for (const auto& r : ruins) {
        const LeituraArgs l = ler(r);
        std::string junto;
        for (const auto& x : r) junto += x + " ";
        EXPECT_EQ(l.tipo, LeituraArgs::Tipo::erro) << junto;
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(l.texto.rfind("uso: backtest ", 0), 0u) << junto;
    }
    // Help needs no file and may be asked for by a shortened name.
    for (const auto& pedido : std::vector<std::vector<std::string>>{{"-h"}, {"a.json", "--help"}, {"--he"}}) {
        const LeituraArgs l = ler(pedido);
        ASSERT_EQ(l.tipo, LeituraArgs::Tipo::ajuda);
        EXPECT_NE(l.texto.find("VALIDADOR ORVELA Davu — backtest de bot do CUSTOM"), std::string::npos);
        EXPECT_NE(l.texto.find("payout por contrato, ex.: '{\"EVEN\":0.95,\"OVER 4\":0.62,\"*\":0.9}'"),
                  std::string::npos);
        EXPECT_NE(l.texto.find("--modo {FIXO,MARTINGALE,AJUSTÁVEL AO LUCRO,AJUSTAVEL}"), std::string::npos);
    }
}

TEST_F(BacktestCliPreparo, CaixaComSeuBotEOpcoes) {
    // The market list is cut at commas, trimmed, and its blank pieces dropped, which leaves two
    // markets here. The box is found despite the spaces and the capitals.
    const auto p = preparar({"--caixa", " caixa um ", "--bot", "Par", "--mercados", "R_10, ,1HZ10V,", "--barreira",
                             "0", "--stake", "2"});
    EXPECT_EQ(p.bot["id"], "bot-2");  // --bot is ignored next to --caixa
    EXPECT_EQ(p.caixa["mercados"], Json::parse(R"(["R_10", "1HZ10V"])"));
    // Zero is a real value and replaces the box's 3; it does not count as an option left out.
    EXPECT_EQ(p.caixa["barreira"], 0);
    // Only the stake changes, from 1.0 to 2.0; the other settings stay as the box has them.
    EXPECT_EQ(p.caixa["gestao"], Json::parse(R"({"modo": "MARTINGALE", "stake": 2.0, "fator": 3.0, "lucro": 0.0})"));
    EXPECT_EQ(p.caixa["limites"], Json::parse(R"({"sl": 5})"));
    EXPECT_EQ(p.taxas, Json::object());

    // botId "1" is contained in a single id.
    const auto q = preparar({"--caixa", "sem gestao", "--modo", "AJUSTAVEL", "--taxas", ""});
    EXPECT_EQ(q.bot["id"], "bot-1");
    // A box without gestao gets only the setting that was given, with no default stake or factor
    // added, and the unaccented mode is stored under its full name.
    EXPECT_EQ(q.caixa["gestao"], Json::parse(R"({"modo": "AJUSTÁVEL AO LUCRO"})"));
    EXPECT_EQ(q.caixa["mercados"], Json::parse(R"(["R_25"])"));
}

TEST_F(BacktestCliPreparo, BotNaCaixaPadrao) {
    const auto p = preparar({"--bot", "impar"});
    EXPECT_EQ(p.bot["id"], "bot-2");
    // Comparing the written text also pins the order of the keys and the form of the numbers,
    // which matter to whoever reads the output.
    EXPECT_EQ(davu::escrever_json(p.caixa),
              R"({"nome": null, "mercados": ["R_100"], "barreira": 0, )"
              R"("gestao": {"modo": "FIXO", "stake": 0.35, "fator": 2.0, "lucro": 0.5}, "limites": {}})");
    // "par" is also part of "Impar", yet the exact name wins and there is no ambiguity.
    const auto q = preparar({"--bot", "par", "--modo", "MARTINGALE", "--taxas", R"({"EVEN":0.95,"*":0.9})"});
    EXPECT_EQ(q.caixa["gestao"], Json::parse(R"({"modo": "MARTINGALE", "stake": 0.35, "fator": 2.0, "lucro": 0.5})"));
    EXPECT_EQ(q.taxas, Json::parse(R"({"EVEN":0.95,"*":0.9})"));
}

TEST_F(BacktestCliPreparo, Falhas) {
    struct Caso {
        std::vector<std::string> args;
        std::string mensagem;  // empty: any Falha
        bool pedido_saida;
    };
    // "zzz" matches nothing and "a" is in both box names, and both end in the same message, which
    // lists the names to choose from.
    const std::vector<Caso> casos = {
        {{}, "informe --caixa ou --bot", true},
        {{"--caixa", "", "--bot", ""}, "informe --caixa ou --bot", true},
        {{"--bot", "zzz"}, "não achei \"zzz\" (ou achei mais de um). Disponíveis: \"Par\", \"Impar\"", true},
        {{"--caixa", "a"},
         "não achei \"a\" (ou achei mais de um). Disponíveis: \"Caixa Um\", \"Sem Gestao\"", true},
        {{"--bot", "par", "--taxas", "{"}, "", false},
        {{"--bot", "par", "--taxas", "[1]"},
         "--taxas precisa ser um objeto JSON, ex.: {\"EVEN\":0.95,\"OVER 4\":0.62}", false},
    };
    for (const Caso& c : casos) {
        try {
            preparar(c.args);
            ADD_FAILURE() << "passou: " << c.mensagem;
        } catch (const davu::PedidoSaida& e) {
            // Bad choices of box or bot must arrive as PedidoSaida and a bad payout table as
            // another Falha, so each handler checks the flag of the case.
            EXPECT_TRUE(c.pedido_saida);
            EXPECT_EQ(std::string(e.what()), c.mensagem);
        } catch (const davu::Falha& e) {
            EXPECT_FALSE(c.pedido_saida) << e.what();
            if (!c.mensagem.empty()) {
                EXPECT_EQ(std::string(e.what()), c.mensagem);
            }
        }
    }
    // null is an empty table.
    EXPECT_EQ(preparar({"--bot", "par", "--taxas", "null"}).taxas, Json(nullptr));

    // Filled in by hand, without the parser, to reach the failure of reading a file that does not
    // exist.
    ArgsBacktest a;
    a.arquivo = (dir_ / "nao_existe.json").string();
    a.bot = "par";
    EXPECT_THROW(davu::preparar(a), davu::Falha);
}

TEST(BacktestCli, ArquivoDeEntradas) {
    // Each row has ten fields; the first of the eleven columns is derived from the epoch, so
    // 1769860800 gives 31/01/2026 12:00:00 in UTC.
    const Json entradas = Json::parse(R"([
        [1769860800, "R_100", "PADRÃO A", "OVER 4", "loss virtual 1/2", 1.0, "LOSS", 0.0, 0.0, 1769860802],
        [1769860810, "R_100", "PADRÃO A", "OVER 4", "WIN MASTER 1ª · HUNTER", 0.35, "WIN", 0.34, -12.5, 1769860812]
    ])");
    const std::string fl(davu::FIM_LINHA);
    EXPECT_EQ(davu::texto_csv(entradas),
              "\xEF\xBB\xBFgatilho_utc;epoch;mercado;linha;contrato;fase;stake;resultado;lucro_op;lucro_acum;"
              "epoch_resultado" + fl +
              "31/01/2026 12:00:00;1769860800;R_100;PADRÃO A;OVER 4;loss virtual 1/2;1.0;LOSS;0.0;0.0;1769860802" +
              fl +
              "31/01/2026 12:00:10;1769860810;R_100;PADRÃO A;OVER 4;WIN MASTER 1ª · HUNTER;0.35;WIN;0.34;-12.5;"
              "1769860812" + fl);
    // With no entries the byte order mark and the header line are still written.
    EXPECT_EQ(davu::texto_csv(Json::array()),
              "\xEF\xBB\xBFgatilho_utc;epoch;mercado;linha;contrato;fase;stake;resultado;lucro_op;lucro_acum;"
              "epoch_resultado" + fl);
}
