// The backtest program end to end: a small base made by the compactor, an
// export with two bots and two boxes, the printed report, the entries file
// and the result document compared whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comum/json.h"
#include "comum/unicode.h"
#include "validador/backtest/linha_comando.h"
#include "tests/apoio/plataforma.h"
#include "tests/apoio/processo.h"

namespace fs = std::filesystem;

namespace {

// Runs the compactor and the backtest as real child processes and compares what they print and
// write with texts fixed by hand. The suite first writes a tiny raw base of two markets and an
// export into a folder of its own, has the compactor turn the raw files into the base, and keeps
// that run's result. Each test is held back until that result shows status 0, then starts the
// backtest with the base's folder in DAVU_BASE. The child's output is reduced to POSIX line ends
// before comparing, while written files are read as raw bytes and compared with the system's line
// ends. The tests share the folder and the base but write files under different names, so their
// order does not matter.
constexpr int64_t E0 = 1767225600;  // 2026-01-01 00:00:00 UTC

// DAVU_DIR_BUILD has to be a string literal, since it is joined to the next literal at compile
// time. Both programs must be built before this test runs: it starts them from disk.
const std::string COMPACTADOR = davu::teste::programa(DAVU_DIR_BUILD "/validador/compactar_base");
const std::string BACKTEST = davu::teste::programa(DAVU_DIR_BUILD "/validador/backtest");

// Binary mode keeps CR LF as it stands in the file, which the comparisons with com_fim_de_linha
// rely on. A file that cannot be opened gives an empty text, so a missing output shows up as a
// failed comparison.
std::string ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void gravar(const fs::path& p, const std::string& conteudo) {
    // The stream is a temporary, closed at the end of this statement, so the content has left the
    // stream's buffer before a child process opens the file.
    std::ofstream(p, std::ios::binary) << conteudo;
}

// A one-dimensional little-endian int64 NPY file (format 1.0).
void gravar_npy(const fs::path& p, const std::vector<int64_t>& v) {
    // The shape is written as a Python tuple of one element, hence the comma after the count. The
    // spaces added next make the 10 bytes before the header, the header and its line end fill a
    // multiple of 64. For 6 values the text has 57 characters, and 10 + 57 + 1 = 68, so 60 spaces
    // bring the total to 128.
    std::string cab = "{'descr': '<i8', 'fortran_order': False, 'shape': (" + std::to_string(v.size()) + ",), }";
    while ((10 + cab.size() + 1) % 64 != 0) cab += ' ';
    // The line end counts in the header length written below: with 6 values that is 117 + 1 = 118.
    cab += '\n';
    std::string s = "\x93NUMPY\x01";
    // The zero byte of the version is added by itself, because a string built from a literal would
    // stop at it.
    s += '\0';
    // Length of the header in two bytes, low byte first: 118 gives 0x76, then 0x00.
    s += static_cast<char>(cab.size() & 0xFF);
    s += static_cast<char>(cab.size() >> 8);
    s += cab;
    for (int64_t x : v) {
        // Shifting the unsigned form takes the bytes from lowest to highest whatever the machine's
        // own byte order, and keeps the two's complement pattern of a negative value.
        for (int b = 0; b < 8; ++b) s += static_cast<char>((static_cast<uint64_t>(x) >> (8 * b)) & 0xFF);
    }
    gravar(p, s);
}

// What a finished run left behind. The status is -1 when the program was still running at the time
// limit of executar and had to be killed, which none of the expected statuses equals.
struct Saida {
    int status;
    std::string out, err;
};

// A program's run; its text with POSIX line ends.
Saida rodar(const std::string& prog, const std::vector<std::string>& args, const davu::teste::Ambiente& env = {}) {
    // The program's path goes first, as argv[0]; it is also what the process launcher opens.
    std::vector<std::string> argv{prog};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = davu::teste::executar(argv, env);
    return {r.status, davu::teste::sem_cr(r.saida), davu::teste::sem_cr(r.erro)};
}

// Parentheses matter here: with braces, 78 and '=' would be taken as two characters and give "N="
// instead of a rule 78 wide.
const std::string IGUAL(78, '=');
const std::string HIFEN(78, '-');
const std::string NOTA =
    "  (lucro estimado como no app: WIN = stake × payout arredondado para cima; o oficial da Deriv pode variar "
    "centavos)\n";

// The run time is the one value that changes from run to run: the expected
// text takes it from the run's own result document.
std::string segundos_do_json(const std::string& json) {
    // The searched key, with its quotes, colon and space, is 12 characters long, which is the 12
    // skipped below. From a line holding "segundos": 0.01 the result is 0.01, cut at the line end
    // or the closing brace. Without the key the result is "?", so the caller's comparison fails
    // and shows the text.
    const auto i = json.find("\"segundos\": ");
    if (i == std::string::npos) return "?";
    const auto j = json.find_first_of("\r\n}", i);
    return json.substr(i + 12, j - i - 12);
}

// The folder and the compactor's result are static because the base is built once for the whole
// suite, while GoogleTest makes a new fixture object for each test.
class BacktestCliE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test programs running at the same time apart. Ids come round again,
        // so a folder left by an earlier run is removed before use.
        dir_ = fs::temp_directory_path() / ("davu_backtest_e2e_" + std::to_string(davu::teste::id_do_processo()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "unificada");
        // R_100 every 2 s; 1HZ100V every second with a gap after its third tick.
        const fs::path u = dir_ / "unificada";
        gravar(u / "base_unificada.json", R"({"simbolos": {"R_100": {"decimais": 2}, "1HZ100V": {"decimais": 2}}})");
        std::vector<int64_t> e1, p1, e2, p2;
        // Last digits of the R_100 prices, which decide the contracts. A trigger at one tick is
        // settled by the next: ODD gives loss, win, loss, loss, win, and EVEN the reverse. The
        // sixth tick has no successor, so its entry stays open. Changing a digit changes the
        // expected texts of the tests below.
        const int dig1[] = {1, 2, 3, 4, 6, 7};
        for (int k = 0; k < 6; ++k) {
            e1.push_back(E0 + 2 * k);
            p1.push_back(123400 + dig1[k]);
        }
        // Second 3 is left out, which is the one gap the report must count. Seconds 0, 2 and 4
        // coincide with R_100 ticks and make the three ties.
        const int rel2[] = {0, 1, 2, 4, 5}, dig2[] = {7, 8, 9, 0, 1};
        for (int k = 0; k < 5; ++k) {
            e2.push_back(E0 + rel2[k]);
            p2.push_back(87600 + dig2[k]);
        }
        gravar_npy(u / "R_100_epoch.npy", e1);
        gravar_npy(u / "R_100_preco.npy", p1);
        gravar_npy(u / "1HZ100V_epoch.npy", e2);
        gravar_npy(u / "1HZ100V_preco.npy", p2);
        // A failure is not asserted here but kept, so that SetUp can report it in each test with
        // the compactor's own output.
        compactou_ = rodar(COMPACTADOR, {"--base", u.string(), "--saida", (dir_ / "base").string()});

        // The market order in the first box matters: R_100 comes first and so takes every tie. Its
        // barrier of 1 asks for one virtual loss before a staked entry. The "Ímpar" name and its
        // accent also check that non-ASCII text passes through to the reports.
        gravar(dir_ / "export.json", R"({
  "bots": [
    {"id": "bot-par", "name": "Par", "rows": [
      {"contract_label": "EVEN", "duration": 1, "duration_unit": "t", "digit": "5", "barrier_sign": "+",
       "barrier_value": 0, "hunter": false, "active": true, "conditions": [{"kind": "UNIVERSAL"}]}]},
    {"id": "bot-impar", "name": "Ímpar", "rows": [
      {"contract_label": "ODD", "duration": 1, "duration_unit": "t", "digit": "5", "barrier_sign": "+",
       "barrier_value": 0, "hunter": false, "active": true, "conditions": [{"kind": "UNIVERSAL"}]}]}
  ],
  "caixas": [
    {"id": "cx-1", "nome": "Caixa Dupla", "botId": "bot-impar", "mercados": ["R_100", "1HZ100V"],
     "barreira": 1, "gestao": {"modo": "MARTINGALE", "stake": 1.0, "fator": 2.0, "lucro": 0.0},
     "limites": {"tp": 100}},
    {"id": "cx-2", "nome": "Caixa Simples", "botId": "bot-par", "mercados": ["1HZ100V"], "barreira": 0}
  ]
})");
    }
    static void TearDownTestSuite() {
        fs::remove_all(dir_);
    }

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test goes on to
        // run against a base that was not made.
        ASSERT_EQ(compactou_.status, 0) << compactou_.out << compactou_.err;
    }

    // The list is taken by value because the export's path is inserted in front of the options.
    // montar_ambiente drops any DAVU_BASE of the calling shell before this one is set.
    Saida backtest(std::vector<std::string> args) {
        args.insert(args.begin(), (dir_ / "export.json").string());
        return rodar(BACKTEST, args, {{"DAVU_BASE", (dir_ / "base").string()}});
    }

    static fs::path dir_;
    static Saida compactou_;
};

fs::path BacktestCliE2e::dir_;
Saida BacktestCliE2e::compactou_;

}  // namespace

// Trace with digits 1, 2, 3, 4, 6, 7 and ODD: the first entry loses virtually and arms the staked
// phase, and the second wins 0.89. The third loses virtually again, the fourth loses the stake of
// 1.00 (balance -0.11), and the fifth, doubled to 2.00, wins 1.78 and ends at 1.67. The third and
// fourth make the longest run of losses, 2.
TEST_F(BacktestCliE2e, CaixaComEntradasEDocumento) {
    const std::string csv = (dir_ / "entradas.csv").string();
    const std::string json = (dir_ / "resultado.json").string();
    // The box is asked for in lower case though the export names it "Caixa Dupla", so the lookup
    // must ignore case.
    const Saida s = backtest({"--caixa", "caixa dupla", "--csv", csv, "--json", json});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.err, "");
    // Read before the expected report is put together, because the report's last lines need the
    // run time found in it.
    const std::string doc = ler(json);

    // 1HZ100V ends with 0 entries: it loses the three ties, and at seconds 1 and 5 an R_100 entry
    // is still open, one contract at a time. The bank of 3,00 is the stake of 1.00 lost plus the
    // 2.00 that follows it.
    const std::string esperado =
        "Lendo a base e calculando gatilhos de Ímpar ...\n"
        "  R_100: 6 ticks · 6 ticks com gatilho · 0 buraco(s)\n"
        "  1HZ100V: 5 ticks · 5 ticks com gatilho · 1 buraco(s)\n" +
        IGUAL + "\nVALIDADOR ORVELA Davu — Ímpar  (caixinha Caixa Dupla)\n" + IGUAL + "\n" +
        "Período (UTC): 01/01/2026 00:00:00 até 01/01/2026 00:00:10\n"
        "Mercados (interligados): R_100 → 1HZ100V\n"
        "Barreira (loss virtual): 1   Gestão: MARTINGALE stake 1,00 fator 2.0\n"
        "  PADRÃO A: UNIVERSAL → ODD 1t\n" + HIFEN + "\n" +
        "ENTRADAS: 5  (WIN 2 · LOSS 3 · 40.00% de acerto)\n"
        "  loss virtual: 2 (WIN 0 · LOSS 2)\n"
        "  MASTER:       3 (WIN 2 · LOSS 1)\n"
        "MASTERs ativadas (barreira 1 atingida): 2\n"
        "Ciclos fechados com WIN na MASTER: 2\n"
        "MAIOR LOSS TOTAL (loss virtual + MASTER seguidos): 2\n"
        "MAIOR LOSS na MASTER: 1\n" + HIFEN + "\n" +
        "LUCRO pela gestão: 1,67   (pior saldo no caminho: -0,11 · maior stake: 2,00)\n"
        "MAIOR BANCA (pior LOSS MASTER com lucro zerado, 2 stakes): 3,00\n"
        "  payout usado: ODD 1t 89% (tabela/estimado)\n" + NOTA + HIFEN + "\n" +
        "⚠ ATENÇÃO: 3 EMPATE(S) DE GATILHO — o gatilho saiu no MESMO segundo em 2 ou mais mercados.\n"
        "  Nesses casos entrou o 1º mercado na ordem da caixinha (como o bot ao vivo faz).\n"
        "  Se a ordem dos mercados mudar, esses resultados podem mudar. Exemplos:\n"
        "    01/01/2026 00:00:00  R_100 + 1HZ100V → entrou R_100\n"
        "    01/01/2026 00:00:02  R_100 + 1HZ100V → entrou R_100\n"
        "    01/01/2026 00:00:04  R_100 + 1HZ100V → entrou R_100\n"
        "Por mercado (entradas / WIN): R_100 5/2 · 1HZ100V 0/0\n"
        "Buracos na base (ticks ausentes = desalinhamento): 1 · barreira zerada por isso: 0 · loss virtual "
        "descartado: 0\n"
        "Entrada ainda aberta no fim do período (loss virtual, R_100) — não contada.\n"
        "(calculado em " + segundos_do_json(doc) + "s)\n"
        "entradas gravadas em " + csv + "\n";
    EXPECT_EQ(s.out, esperado);

    // The files have the system's text line ends.
    EXPECT_EQ(ler(csv), davu::teste::com_fim_de_linha(
              "\xEF\xBB\xBFgatilho_utc;epoch;mercado;linha;contrato;fase;stake;resultado;lucro_op;lucro_acum;"
              "epoch_resultado\n"
              "01/01/2026 00:00:00;1767225600;R_100;PADRÃO A;ODD;loss virtual 1/1;0.0;LOSS;0.0;0.0;1767225602\n"
              "01/01/2026 00:00:02;1767225602;R_100;PADRÃO A;ODD;WIN MASTER 1ª;1.0;WIN;0.89;0.89;1767225604\n"
              "01/01/2026 00:00:04;1767225604;R_100;PADRÃO A;ODD;loss virtual 1/1;0.0;LOSS;0.0;0.89;1767225606\n"
              "01/01/2026 00:00:06;1767225606;R_100;PADRÃO A;ODD;LOSS MASTER 1;1.0;LOSS;-1.0;-0.11;1767225608\n"
              "01/01/2026 00:00:08;1767225608;R_100;PADRÃO A;ODD;WIN MASTER 2ª;2.0;WIN;1.78;1.67;1767225610\n"));

    const std::string seg = segundos_do_json(doc);
    // Numbers here are not rounded as in the other outputs: the worst balance is the double result
    // of 0.89 - 1.0, shown as -0.11 in the entries file. The indexes in "pior_idx" count from
    // zero, so 3 is the fourth entry, the single staked loss. The document ends at the brace, with
    // no line end after it.
    EXPECT_EQ(doc, davu::teste::com_fim_de_linha(R"({
 "bot": "Ímpar",
 "caixa": "Caixa Dupla",
 "mercados": [
  "R_100",
  "1HZ100V"
 ],
 "barreira": 1,
 "gestao": {
  "modo": "MARTINGALE",
  "stake": 1.0,
  "fator": 2.0,
  "lucro": 0.0
 },
 "limites": {
  "tp": 100
 },
 "taxas": {},
 "regras": [
  {
   "nome": "PADRÃO A",
   "gatilho": "UNIVERSAL",
   "contrato": "ODD",
   "duracao": "1t",
   "hunter": false
  }
 ],
 "regras_ignoradas": [],
 "periodo": [
  1767225600,
  1767225610
 ],
 "virtual": {
  "total": 2,
  "w": 0,
  "l": 2,
  "maiorSeq": 1
 },
 "master": {
  "total": 3,
  "w": 2,
  "l": 1,
  "sem_resultado": 0,
  "maior_stake": 2.0,
  "pior_saldo": -0.10999999999999999
 },
 "estado": {
  "stake": 1.0,
  "divida": 0.0,
  "seqLoss": 0,
  "slaveLoss": 0,
  "fase": "SLAVE",
  "lucro": 1.67,
  "seqTotal": 0,
  "maiorTotal": 2,
  "maiorMaster": 1,
  "ciclos": 2
 },
 "extra": {
  "empates": 3,
  "exemplos_empate": [
   {
    "epoch": 1767225600,
    "mercados": [
     "R_100",
     "1HZ100V"
    ],
    "entrou": "R_100"
   },
   {
    "epoch": 1767225602,
    "mercados": [
     "R_100",
     "1HZ100V"
    ],
    "entrou": "R_100"
   },
   {
    "epoch": 1767225604,
    "mercados": [
     "R_100",
     "1HZ100V"
    ],
    "entrou": "R_100"
   }
  ],
  "masters": 2,
  "barreira_zerada": 0,
  "desalinhamentos": 1,
  "virtuais_descartadas": 0,
  "aberta_no_fim": {
   "epoch": 1767225610,
   "mercado": "R_100",
   "fase": "loss virtual"
  },
  "parou": null,
  "por_mercado": {
   "R_100": [
    5,
    2
   ],
   "1HZ100V": [
    0,
    0
   ]
  },
  "pior_idx": [
   3,
   3
  ],
  "maior_banca": 3.0,
  "escada": [
   1.0,
   2.0
  ],
  "payouts": {
   "PADRÃO A": {
    "contrato": "ODD",
    "duracao": "1t",
    "taxa": 0.89,
    "real": false
   }
  }
 },
 "segundos": )" + seg + "\n}"));
}

TEST_F(BacktestCliE2e, BotNaCaixaPadraoComTaxasEPeriodo) {
    const std::string json = (dir_ / "bot.json").string();
    // The bot's name differs in case and has spaces around it, and must still be found. Of the two
    // rates the one for EVEN has to win over "*". A closing date without a time takes in that
    // day's ticks: the period still reaches 00:00:10.
    const Saida s = backtest({"--bot", " PAR ", "--taxas", R"({"EVEN":0.95,"*":0.9})", "--ini", "2026-01-01",
                              "--fim", "2026-01-01", "--json", json});
    ASSERT_EQ(s.status, 0) << s.err;
    // A win pays 0.35 × 0.95 = 0.3325, rounded up to 0.34. Three wins and two losses give 1.02 -
    // 0.70 = 0.32, and after the first win and loss the balance is at its lowest, 0.34 - 0.35 =
    // -0.01. With the 0.9 rate a win would pay 0.32 and the total would be 0.26.
    const std::string esperado =
        "Lendo a base e calculando gatilhos de Par ...\n"
        "  R_100: 6 ticks · 6 ticks com gatilho · 0 buraco(s)\n" +
        IGUAL + "\nVALIDADOR ORVELA Davu — Par\n" + IGUAL + "\n" +
        "Período (UTC): 01/01/2026 00:00:00 até 01/01/2026 00:00:10\n"
        "Mercados (individual): R_100\n"
        "Barreira (loss virtual): 0   Gestão: FIXO stake 0,35\n"
        "  PADRÃO A: UNIVERSAL → EVEN 1t\n" + HIFEN + "\n" +
        "ENTRADAS: 5  (WIN 3 · LOSS 2 · 60.00% de acerto)\n"
        "  MASTER:       5 (WIN 3 · LOSS 2)\n"
        "Ciclos fechados com WIN na MASTER: 3\n"
        "MAIOR LOSS TOTAL (loss virtual + MASTER seguidos): 1\n"
        "MAIOR LOSS na MASTER: 1\n" + HIFEN + "\n" +
        "LUCRO pela gestão: 0,32   (pior saldo no caminho: -0,01 · maior stake: 0,35)\n"
        "MAIOR BANCA (pior LOSS MASTER com lucro zerado, 2 stakes): 0,70\n"
        "  payout usado: EVEN 1t 95% (Deriv)\n" + NOTA + HIFEN + "\n" +
        "Por mercado (entradas / WIN): R_100 5/3\n"
        "Buracos na base (ticks ausentes = desalinhamento): 0 · barreira zerada por isso: 0 · loss virtual "
        "descartado: 0\n"
        "Entrada ainda aberta no fim do período (MASTER, R_100) — não contada.\n"
        "(calculado em " + segundos_do_json(ler(json)) + "s)\n";
    EXPECT_EQ(s.out, esperado);
    const std::string doc = ler(json);
    // The line end and single space before the key tie the match to the document's top level,
    // where one space is the indent.
    EXPECT_NE(doc.find(davu::teste::com_fim_de_linha("\n \"caixa\": null,\n")), std::string::npos);
    EXPECT_NE(doc.find(davu::teste::com_fim_de_linha("\n \"limites\": {},\n")), std::string::npos);
    EXPECT_EQ(doc.find("\"entradas\""), std::string::npos);
}

TEST_F(BacktestCliE2e, FalhasEStatus) {
    struct Caso {
        std::vector<std::string> args;
        int status;
        std::string out, err;  // err: exact text, or its beginning when it ends with "..."
    };
    // Cases that expect this line fail after the bot was found and the options were read; those
    // with an empty output stop earlier, before anything is printed.
    const std::string inicio = "Lendo a base e calculando gatilhos de Par ...\n";
    // Status 2 goes with the usage text, for a value an option cannot take; other failures give 1.
    // When both dates are bad, the opening one is reported. The path under "nao" fails because
    // that folder is never made.
    const std::vector<Caso> casos = {
        {{"--bot", "par", "--fim", "2026-02-30"}, 1, inicio,
         "data inválida: 2026-02-30 (use AAAA-MM-DD ou AAAA-MM-DD HH:MM, UTC)\n"},
        {{"--bot", "par", "--ini", "x", "--fim", "y"}, 1, inicio,
         "data inválida: x (use AAAA-MM-DD ou AAAA-MM-DD HH:MM, UTC)\n"},
        {{"--bot", "par", "--ini", "2027-01-01"}, 1, inicio + "  R_100: sem ticks no período\n",
         "nenhum tick no período escolhido\n"},
        {{"--bot", "par", "--mercados", "R_100,XYZ"}, 1, inicio, "mercado XYZ não está entre os 10 do app\n"},
        // null is an empty table; any other value that is no table stops before anything is printed.
        {{"--bot", "par", "--taxas", "null"}, 0, inicio + "  R_100: 6 ticks...", ""},
        {{"--bot", "par", "--taxas", "[0.9]"}, 1, "", "--taxas precisa ser um objeto JSON, ex.: {\"EVEN\":0.95,\"OVER 4\":0.62}\n"},
        {{"--bot", "par", "--taxas", "{"}, 1, "", "..."},
        {{"--bot", "nada"}, 1, "", "não achei \"nada\" (ou achei mais de um). Disponíveis: \"Par\", \"Ímpar\"\n"},
        {{"--caixa", ""}, 1, "", "informe --caixa ou --bot\n"},
        {{"--bot", "par", "--modo", "fixo"}, 2, "", "uso: backtest ..."},
        {{"--bot", "par", "--barreira", "1.5"}, 2, "", "uso: backtest ..."},
        {{"--bot", "par", "--csv", (dir_ / "nao" / "existe.csv").string()}, 1, "", "..."},
        {{"--bot", "par", "--csv", ""}, 1, "", "..."},
        {{"--help"}, 0, "uso: backtest ...", ""},
    };
    // The checks inside are EXPECT, so one failing case does not hide the rest, and the joined
    // arguments tell which case it was.
    for (const Caso& c : casos) {
        const std::string csv = (dir_ / "falha.csv").string();
        fs::remove(csv);
        const Saida s = backtest(c.args);
        std::string nome;
        for (const auto& a : c.args) nome += a + " ";
        EXPECT_EQ(s.status, c.status) << nome << s.err;
        auto confere = [&](const std::string& real, const std::string& esperado) {
            // The length is tested first, as the subtraction would wrap around on a shorter text.
            // "..." alone leaves nothing to compare and asks just for some output, which suits
            // messages whose wording is not fixed here.
            if (esperado.size() >= 3 && esperado.substr(esperado.size() - 3) == "...") {
                EXPECT_EQ(real.substr(0, esperado.size() - 3), esperado.substr(0, esperado.size() - 3)) << nome;
                EXPECT_FALSE(real.empty()) << nome;
            } else {
                EXPECT_EQ(real, esperado) << nome;
            }
        };
        // The size test guards the index, since --help comes alone. These cases leave the output
        // field empty because the full report is printed before the write fails; it is checked by
        // the two searches instead.
        if (c.args.size() >= 2 && c.args[c.args.size() - 2] == "--csv") {
            // The run went through; only the file could not be written.
            EXPECT_NE(s.out.find("(calculado em "), std::string::npos);
            EXPECT_EQ(s.out.find("entradas gravadas"), std::string::npos);
        } else {
            confere(s.out, c.out);
        }
        confere(s.err, c.err);
    }
}

// A lone surrogate, as a browser's JSON writer leaves a cut emoji ("\ud83d"),
// reaches every output of the program as valid UTF-8: "?" on the console and
// in the entries file, its escape in the result document, which reads back to
// the same text.
TEST_F(BacktestCliE2e, SubstitutoIsoladoSaiComoUtf8Valido) {
    // In a raw string the escapes stay as typed, so the file holds a backslash and letters, and it
    // is the program's JSON reader that meets the lone surrogates. They stand in a bot name, a box
    // name and a key.
    gravar(dir_ / "cortado.json", R"({
  "bots": [{"id": "b", "name": "corte \ud83d", "rows": [
    {"contract_label": "EVEN", "duration": 1, "duration_unit": "t", "conditions": [{"kind": "UNIVERSAL"}]}]}],
  "caixas": [{"nome": "cx \udc00", "botId": "b", "mercados": ["R_100"], "limites": {"\ud800": "x"}}]
})");
    const std::string csv = (dir_ / "cortado.csv").string(), json = (dir_ / "cortado_res.json").string();
    // Called directly rather than through the fixture's helper, which would pass the other export.
    // The box is found by "cx" although its name goes on after that.
    const Saida s = rodar(BACKTEST, {(dir_ / "cortado.json").string(), "--caixa", "cx", "--csv", csv, "--json", json},
                          {{"DAVU_BASE", (dir_ / "base").string()}});
    ASSERT_EQ(s.status, 0) << s.err;
    for (const std::string& saida : {s.out, ler(json), ler(csv)}) EXPECT_TRUE(davu::utf8_valido(saida)) << saida;
    // Searching backwards from position 0 can match just at the start, so this tests the beginning
    // of the output.
    EXPECT_EQ(s.out.rfind("Lendo a base e calculando gatilhos de corte ? ...\n", 0), 0u) << s.out;
    EXPECT_NE(s.out.find("VALIDADOR ORVELA Davu — corte ?  (caixinha cx ?)\n"), std::string::npos) << s.out;

    const std::string doc = ler(json);
    EXPECT_NE(doc.find(R"("bot": "corte \ud83d",)"), std::string::npos) << doc;
    EXPECT_NE(doc.find(R"("caixa": "cx \udc00",)"), std::string::npos) << doc;
    EXPECT_NE(doc.find(R"("\ud800": "x")"), std::string::npos) << doc;
    const davu::Json lido = davu::ler_json(doc);
    // The surrogate D83D in three bytes, as the reader keeps it in memory. Strict UTF-8 rejects
    // this sequence, which is why each output has to convert it.
    EXPECT_EQ(lido["bot"], "corte \xED\xA0\xBD");
    EXPECT_EQ(lido["limites"].begin().key(), "\xED\xA0\x80");

    // No entry field takes text from the export, so the entries file is
    // checked on an entry made here.
    const davu::Json ent = davu::Json::array(
        {davu::Json::array({1767225600, "R_100", "PADRÃO A", "EVEN", "x\xED\xA0\x80y", 1.0, "WIN", 0.9, 0.9, 1767225602})});
    const std::string linhas = davu::texto_csv(ent);
    EXPECT_TRUE(davu::utf8_valido(linhas));
    // The three bytes of the surrogate become a single "?", with the letters on both sides kept.
    EXPECT_NE(linhas.find(";x?y;"), std::string::npos) << linhas;

    // The error output too: a box that is not there lists the ones that are.
    const Saida e = rodar(BACKTEST, {(dir_ / "cortado.json").string(), "--caixa", "outra"},
                          {{"DAVU_BASE", (dir_ / "base").string()}});
    EXPECT_EQ(e.status, 1);
    EXPECT_TRUE(davu::utf8_valido(e.err)) << e.err;
    EXPECT_NE(e.err.find("cx ?"), std::string::npos) << e.err;
}
