// Text report of a back-test and its number formatters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comum/erros.h"
#include "comum/json.h"
#include "comum/texto.h"
#include "validador/backtest/relatorio.h"

using davu::Json;

namespace {

constexpr int64_t JAN1 = 1767225600;   // 2026-01-01 00:00:00 UTC
constexpr int64_t JAN31 = 1769860800;  // 2026-01-31 12:00:00 UTC

// A result document as the simulation returns it: two markets, barrier 2,
// martingale, a stop, ties, missing result ticks and an open entry.
Json resultado() {
    // Six ties are built, at JAN1 + 10 s up to JAN1 + 60 s, but the report prints only the first
    // five. The sixth, at 00:01:00, shows that the example list is cut.
    Json ex = Json::array();
    for (int i = 0; i < 6; ++i) {
        ex.push_back(Json{{"epoch", JAN1 + 10 * (i + 1)},
                          {"mercados", Json::array({"R_100", "1HZ100V"})},
                          {"entrou", "R_100"}});
    }
    // The document is built anew on each call, so a test can change or erase keys in its copy
    // without touching the others. The totals add up on purpose: 1234000 virtual plus 567 MASTER
    // entries give the 1.234.567 of the report, and 617000 + 300 wins give 617.300.
    return Json{
        {"bot", "Meu Bot"},
        {"caixa", "Caixa A"},
        {"mercados", Json::array({"R_100", "1HZ100V"})},
        {"barreira", 2},
        {"gestao", {{"modo", "MARTINGALE"}, {"stake", 0.35}, {"fator", 2.0}, {"lucro", 0.0}}},
        {"limites", {{"sl", 10}}},
        {"taxas", {{"CALL", 0.955}}},
        {"regras",
         Json::array({Json{{"nome", "PADRÃO A"},
                           {"gatilho", "Padrão 1-1"},
                           {"contrato", "OVER 4"},
                           {"duracao", "1t"},
                           {"hunter", false}},
                      Json{{"nome", "PADRÃO B"},
                           {"gatilho", "UNIVERSAL"},
                           {"contrato", "CALL"},
                           {"duracao", "5t"},
                           {"hunter", true}}})},
        {"regras_ignoradas", Json::array({"PADRÃO C: Duração inválida (linha ignorada, como no app)"})},
        {"periodo", Json::array({JAN1, JAN31})},
        {"virtual", {{"total", 1234000}, {"w", 617000}, {"l", 617000}}},
        {"master",
         {{"total", 567},
          {"w", 300},
          {"l", 267},
          {"sem_resultado", 2},
          {"maior_stake", 1234.5},
          {"pior_saldo", -12.5}}},
        {"estado", {{"ciclos", 1234}, {"maiorTotal", 12345}, {"maiorMaster", 4}, {"lucro", 56.789}}},
        {"extra",
         {{"masters", 1500},
          {"empates", 23},
          {"desalinhamentos", 3},
          {"barreira_zerada", 1},
          {"virtuais_descartadas", 0},
          {"maior_banca", 10.85},
          {"payouts",
           {{"PADRÃO A", {{"contrato", "OVER 4"}, {"duracao", "1t"}, {"taxa", 0.57}, {"real", false}}},
            {"PADRÃO B", {{"contrato", "CALL"}, {"duracao", "5t"}, {"taxa", 0.955}, {"real", true}}}}},
          {"parou", {{"epoch", JAN31}, {"motivo", "stop loss atingido"}}},
          {"exemplos_empate", ex},
          {"por_mercado", {{"R_100", Json::array({1234, 617})}, {"1HZ100V", Json::array({0, 0})}}},
          {"aberta_no_fim", {{"epoch", JAN31}, {"mercado", "R_100"}, {"fase", "MASTER"}}}}},
        {"entradas", Json::array({Json::array({JAN1, "R_100", "PADRÃO A", "OVER 4", "win virtual", 0.35, "WIN",
                                               0.0, 0.0, JAN1 + 2})})},
        {"segundos", 12.3},
    };
}

// The rules are std::string objects rather than literals, so that + can join them to the literals
// of the expected text.
const std::string IGUAL(78, '=');
const std::string HIFEN(78, '-');

// Splits at line feeds and keeps empty lines, so an index into the result equals the line's
// position in the report. Text that ends in a line feed yields a last empty element, and empty
// text yields one empty line.
std::vector<std::string> linhas(const std::string& t) {
    std::vector<std::string> v;
    size_t i = 0;
    while (true) {
        size_t j = t.find('\n', i);
        // When no line feed is left, j is npos and the rest of the text is taken whole. Otherwise
        // the length is j - i, which leaves the line feed out.
        v.push_back(t.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return v;
}

// Compares whole lines, so a line with additional text at its end does not match. The tests use
// this to prove that optional parts such as a percentage or a box name are left out.
bool tem_linha(const std::string& t, const std::string& l) {
    for (const auto& x : linhas(t)) {
        if (x == l) return true;
    }
    return false;
}

bool tem_prefixo(const std::string& t, const std::string& p) {
    for (const auto& x : linhas(t)) {
        // rfind with start position 0 can match only at the beginning of the line, so text found
        // further along does not count.
        if (x.rfind(p, 0) == 0) return true;
    }
    return false;
}

}  // namespace

// Compares the whole text, so order, spacing and punctuation are all fixed here. The fixture turns
// on the optional lines together; the tests below switch them off one by one.
TEST(Relatorio, DocumentoCompletoLinhaPorLinha) {
    // Number styles differ by line. Cycles use a thousands dot (1.234) while the longest loss run
    // is printed plain (12345); money has a decimal comma, the factor and the percentage a point.
    // The "5 stakes" come from maiorMaster 4 plus the stake that follows those losses. The rate
    // 0.955 is shown as 96%.
    const std::string esperado = IGUAL + "\n" +
        "VALIDADOR ORVELA Davu — Meu Bot  (caixinha Caixa A)\n" + IGUAL + "\n" +
        "Período (UTC): 01/01/2026 00:00:00 até 31/01/2026 12:00:00\n"
        "Mercados (interligados): R_100 → 1HZ100V\n"
        "Barreira (loss virtual): 2   Gestão: MARTINGALE stake 0,35 fator 2.0\n"
        "  PADRÃO A: Padrão 1-1 → OVER 4 1t\n"
        "  PADRÃO B: UNIVERSAL → CALL 5t · HUNTER\n"
        "  ! PADRÃO C: Duração inválida (linha ignorada, como no app)\n" + HIFEN + "\n" +
        "ENTRADAS: 1.234.567  (WIN 617.300 · LOSS 617.267 · 50.00% de acerto)\n"
        "  loss virtual: 1.234.000 (WIN 617.000 · LOSS 617.000)\n"
        "  MASTER:       567 (WIN 300 · LOSS 267)\n"
        "MASTERs ativadas (barreira 2 atingida): 1.500\n"
        "Ciclos fechados com WIN na MASTER: 1.234\n"
        "MAIOR LOSS TOTAL (loss virtual + MASTER seguidos): 12345\n"
        "MAIOR LOSS na MASTER: 4\n" + HIFEN + "\n" +
        "LUCRO pela gestão: 56,79   (pior saldo no caminho: -12,50 · maior stake: 1.234,50)\n"
        "MAIOR BANCA (pior LOSS MASTER com lucro zerado, 5 stakes): 10,85\n"
        "  payout usado: OVER 4 1t 57% (tabela/estimado), CALL 5t 96% (Deriv)\n"
        "  (lucro estimado como no app: WIN = stake × payout arredondado para cima; o oficial da Deriv pode "
        "variar centavos)\n"
        "PAROU em 31/01/2026 12:00:00: stop loss atingido  (rode com --sem-limites para ver o período todo)\n" +
        HIFEN + "\n" +
        "\xE2\x9A\xA0 ATENÇÃO: 23 EMPATE(S) DE GATILHO — o gatilho saiu no MESMO segundo em 2 ou mais mercados.\n"
        "  Nesses casos entrou o 1\xC2\xBA mercado na ordem da caixinha (como o bot ao vivo faz).\n"
        "  Se a ordem dos mercados mudar, esses resultados podem mudar. Exemplos:\n"
        "    01/01/2026 00:00:10  R_100 + 1HZ100V → entrou R_100\n"
        "    01/01/2026 00:00:20  R_100 + 1HZ100V → entrou R_100\n"
        "    01/01/2026 00:00:30  R_100 + 1HZ100V → entrou R_100\n"
        "    01/01/2026 00:00:40  R_100 + 1HZ100V → entrou R_100\n"
        "    01/01/2026 00:00:50  R_100 + 1HZ100V → entrou R_100\n"
        "Por mercado (entradas / WIN): R_100 1.234/617 · 1HZ100V 0/0\n"
        "Buracos na base (ticks ausentes = desalinhamento): 3 · barreira zerada por isso: 1 · loss virtual "
        "descartado: 0\n"
        "  \xE2\x9A\xA0 2 entrada(s) MASTER sem o tick do resultado na base — contadas como LOSS (pior caso).\n"
        "Entrada ainda aberta no fim do período (MASTER, R_100) — não contada.\n"
        "(calculado em 12.3s)";
    EXPECT_EQ(davu::relatorio(resultado()), esperado);
}

// The report must not depend on the entry list, the limits or the rate table, because a document
// may arrive with these emptied, null or absent and with additional keys of its own.
TEST(Relatorio, DocumentoDoServidorDaOMesmoTexto) {
    const Json r = resultado();
    Json s = r;
    s["entradas"] = Json::array();
    s["rid"] = "abc";
    s["n_entradas"] = 1;
    s["texto"] = "x";
    EXPECT_EQ(davu::relatorio(s), davu::relatorio(r));
    // Erasing goes further than the empty array above: it proves that the key is not read at all,
    // since a missing key that the report needs makes it throw.
    s.erase("entradas");
    s["limites"] = nullptr;
    s["taxas"] = nullptr;
    EXPECT_EQ(davu::relatorio(s), davu::relatorio(r));
}

TEST(Relatorio, UmMercadoSemBarreiraSemEntradas) {
    Json r = resultado();
    // The two nulls behave differently: without a box the part in brackets disappears, while a
    // null bot name is printed as "None".
    r["caixa"] = nullptr;
    r["bot"] = nullptr;
    r["mercados"] = Json::array({"R_10"});
    r["barreira"] = 0;
    // The factor and the profit target are both present, yet the FIXO line must show only the
    // stake. Each of them is printed just for the mode that uses it.
    r["gestao"] = Json{{"modo", "FIXO"}, {"stake", 1}, {"fator", 2.0}, {"lucro", 0.5}};
    r["regras_ignoradas"] = Json::array();
    // With both totals at zero there is no hit rate to compute, so the percentage is left out
    // instead of dividing by zero.
    r["virtual"] = Json{{"total", 0}, {"w", 0}, {"l", 0}};
    r["master"] = Json{{"total", 0}, {"w", 0}, {"l", 0}, {"sem_resultado", 0}, {"maior_stake", 0.0},
                       {"pior_saldo", 0.0}};
    r["extra"]["parou"] = nullptr;
    r["extra"]["aberta_no_fim"] = nullptr;
    // With no payouts the label is still printed and ends in its trailing space, which the exact
    // match below includes.
    r["extra"]["payouts"] = Json::object();
    r["extra"]["por_mercado"] = Json{{"R_10", Json::array({0, 0})}};
    r["segundos"] = 0.0;

    const std::string t = davu::relatorio(r);
    const auto L = linhas(t);
    EXPECT_EQ(L[1], "VALIDADOR ORVELA Davu — None");
    EXPECT_EQ(L[4], "Mercados (individual): R_10");
    EXPECT_EQ(L[5], "Barreira (loss virtual): 0   Gestão: FIXO stake 1,00");
    EXPECT_TRUE(tem_linha(t, "ENTRADAS: 0  (WIN 0 · LOSS 0)"));
    EXPECT_TRUE(tem_linha(t, "  MASTER:       0 (WIN 0 · LOSS 0)"));
    EXPECT_TRUE(tem_linha(t, "Ciclos fechados com WIN na MASTER: 1.234"));
    EXPECT_TRUE(tem_linha(t, "  payout usado: "));
    EXPECT_FALSE(tem_prefixo(t, "  loss virtual: "));
    EXPECT_FALSE(tem_prefixo(t, "MASTERs ativadas"));
    EXPECT_FALSE(tem_prefixo(t, "PAROU em "));
    // The fixture still holds 23 ties, but with a single market neither the warning nor the "no
    // ties" line may appear.
    EXPECT_FALSE(tem_prefixo(t, "\xE2\x9A\xA0 ATENÇÃO"));
    EXPECT_FALSE(tem_prefixo(t, "Empates de gatilho"));
    EXPECT_FALSE(tem_prefixo(t, "  \xE2\x9A\xA0 "));
    EXPECT_FALSE(tem_prefixo(t, "Entrada ainda aberta"));
    // The third rule is followed straight by the per-market line.
    ASSERT_GE(L.size(), 4u);
    // Counting from the end shows that nothing stands between the last rule and the per-market
    // line once the tie, stop and open-entry lines are gone.
    EXPECT_EQ(L[L.size() - 4], HIFEN);
    EXPECT_EQ(L[L.size() - 3], "Por mercado (entradas / WIN): R_10 0/0");
    EXPECT_EQ(L.back(), "(calculado em 0.0s)");
    // The report ends without a line feed, so whoever prints it has to add one.
    EXPECT_NE(t.back(), '\n');
}

TEST(Relatorio, VariacoesDeLinhas) {
    // One row of the table: a name for the failure message, a change to a fresh result and the
    // line that must then appear.
    struct Caso {
        const char* nome;
        // A plain function pointer accepts only lambdas without captures, so each change has to
        // work on its argument alone.
        void (*mudar)(Json&);
        std::string linha;
    };
    const std::vector<Caso> casos = {
        {"sem empates", [](Json& r) { r["extra"]["empates"] = 0; }, "Empates de gatilho entre mercados: nenhum."},
        {"ajustavel", [](Json& r) { r["gestao"] = Json{{"modo", "AJUSTÁVEL AO LUCRO"}, {"stake", 0.35},
                                                       {"fator", 2.0}, {"lucro", 0.5}}; },
         "Barreira (loss virtual): 2   Gestão: AJUSTÁVEL AO LUCRO stake 0,35 lucro-alvo 0,50"},
        {"outro modo", [](Json& r) { r["gestao"]["modo"] = "martingale"; },
         "Barreira (loss virtual): 2   Gestão: martingale stake 0,35"},
        {"lucro negativo minimo", [](Json& r) { r["estado"]["lucro"] = -0.001; },
         "LUCRO pela gestão: -0,00   (pior saldo no caminho: -12,50 · maior stake: 1.234,50)"},
        {"tres entradas", [](Json& r) {
             // The rate covers both kinds of entry: one virtual win and one MASTER win out of
             // three entries give 2/3, shown as 66.67%.
             r["virtual"] = Json{{"total", 1}, {"w", 1}, {"l", 0}};
             r["master"]["total"] = 2; r["master"]["w"] = 1; r["master"]["l"] = 1; },
         "ENTRADAS: 3  (WIN 2 · LOSS 1 · 66.67% de acerto)"},
        // The factor and the run time read as floats even when a document holds integers.
        {"fator inteiro", [](Json& r) { r["gestao"]["fator"] = 2; },
         "Barreira (loss virtual): 2   Gestão: MARTINGALE stake 0,35 fator 2.0"},
        {"fator fracionario", [](Json& r) { r["gestao"]["fator"] = 1.5; },
         "Barreira (loss virtual): 2   Gestão: MARTINGALE stake 0,35 fator 1.5"},
        {"segundos inteiros", [](Json& r) { r["segundos"] = 3; }, "(calculado em 3.0s)"},
        {"acerto com meio exato", [](Json& r) {
             // 1/32 is exactly 3.125%, a true tie in binary. It goes to the even digit, 3.12,
             // where rounding halves up would give 3.13.
             r["virtual"] = Json{{"total", 0}, {"w", 0}, {"l", 0}};
             r["master"]["total"] = 32; r["master"]["w"] = 1; r["master"]["l"] = 31; },
         "ENTRADAS: 32  (WIN 1 · LOSS 31 · 3.12% de acerto)"},
        {"caixa vazia", [](Json& r) { r["caixa"] = ""; }, "VALIDADOR ORVELA Davu — Meu Bot"},
        {"caixa ausente", [](Json& r) { r.erase("caixa"); }, "VALIDADOR ORVELA Davu — Meu Bot"},
        {"poucos exemplos", [](Json& r) { r["extra"]["exemplos_empate"] = Json::array(); },
         "  Se a ordem dos mercados mudar, esses resultados podem mudar. Exemplos:"},
        {"payout inteiro e meio par", [](Json& r) {
             // An integer rate of 1 reads as 100%. The rate 0.125 gives exactly 12.5%, which again
             // goes to the even neighbour, 12.
             r["extra"]["payouts"] = Json{{"PADRÃO A", {{"contrato", "EVEN"}, {"duracao", "2t"}, {"taxa", 1},
                                                         {"real", true}}},
                                          {"PADRÃO B", {{"contrato", "ONLY UP"}, {"duracao", "3t"},
                                                        {"taxa", 0.125}, {"real", false}}}}; },
         "  payout usado: EVEN 2t 100% (Deriv), ONLY UP 3t 12% (tabela/estimado)"},
    };
    for (const Caso& c : casos) {
        Json r = resultado();
        c.mudar(r);
        EXPECT_TRUE(tem_linha(davu::relatorio(r), c.linha)) << c.nome;
    }
    // The table already proves that the heading stays when the example list is empty. This part
    // checks that the per-market line comes straight after it, with no blank line.
    Json r = resultado();
    r["extra"]["exemplos_empate"] = Json::array();
    const auto L = linhas(davu::relatorio(r));
    for (size_t i = 0; i + 1 < L.size(); ++i) {
        if (L[i].rfind("  Se a ordem", 0) == 0) {
            EXPECT_EQ(L[i + 1].rfind("Por mercado", 0), 0u);
        }
    }
}

// Tells required keys from optional ones. A missing bot name throws although a null one prints
// "None", whereas the box name may be absent, as the table above shows.
TEST(Relatorio, ChaveAusenteOuValorNuloFalha) {
    const std::vector<std::vector<std::string>> caminhos = {
        {"virtual"}, {"bot"}, {"periodo"}, {"segundos"}, {"extra", "por_mercado"},
        {"master", "sem_resultado"}, {"estado", "maiorMaster"}, {"gestao", "stake"},
    };
    for (const auto& c : caminhos) {
        Json r = resultado();
        // A path of one key is erased at the root, a path of two inside the named object. The
        // tests ask only for some std::exception, which leaves the concrete type open.
        if (c.size() == 1) r.erase(c[0]); else r[c[0]].erase(c[1]);
        EXPECT_THROW(davu::relatorio(r), std::exception) << c.back();
    }
    Json r = resultado();
    r["barreira"] = nullptr;
    EXPECT_THROW(davu::relatorio(r), std::exception);
    r = resultado();
    r["master"]["total"] = nullptr;
    EXPECT_THROW(davu::relatorio(r), std::exception);
    r = resultado();
    // A string in place of the list must fail rather than be taken as a single market.
    r["mercados"] = "R_100";
    EXPECT_THROW(davu::relatorio(r), std::exception);
}

TEST(Relatorio, FormatadoresDoRelatorio) {
    // Integers take a dot every three digits, also behind a minus sign. Fractions are cut towards
    // zero, so -2.9 becomes -2 and not -3.
    const std::vector<std::pair<Json, std::string>> inteiros = {
        {0, "0"}, {999, "999"}, {1000, "1.000"}, {1234567, "1.234.567"}, {-1000, "-1.000"},
        {2.9, "2"}, {-2.9, "-2"},
    };
    for (const auto& [n, t] : inteiros) EXPECT_EQ(davu::fi(n), t) << n;
    // Exact binary halves go to the even digit: 0.125 gives 0,12 and 0.375 gives 0,38. 2.675 is
    // stored slightly below its decimal value and gives 2,67. A tiny loss keeps its sign as -0,00,
    // but negative zero is printed without one.
    const std::vector<std::pair<Json, std::string>> dinheiro = {
        {0.125, "0,12"}, {0.375, "0,38"}, {2.675, "2,67"}, {0.35, "0,35"}, {1234.5, "1.234,50"},
        {1234567.891, "1.234.567,89"}, {5, "5,00"}, {-12.5, "-12,50"}, {-0.001, "-0,00"}, {-0.0, "0,00"},
    };
    for (const auto& [v, t] : dinheiro) EXPECT_EQ(davu::fm(v), t) << v;
    EXPECT_THROW(davu::fi(Json(nullptr)), std::exception);
    // Text is not converted, even when it holds a number.
    EXPECT_THROW(davu::fm(Json("1")), std::exception);
}
