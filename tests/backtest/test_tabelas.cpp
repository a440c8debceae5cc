// Module tables and number readers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "comum/arquivos.h"
#include "comum/programa.h"
#include "tests/apoio/plataforma.h"
#include "comum/json.h"
#include "validador/backtest/numeros_texto.h"
#include "validador/backtest/tabelas.h"
#include "validador/compactar_base.h"

using davu::Json;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// NaN differs from itself under ==, so two NaNs are matched by hand. 0.0 and -0.0 count as equal
// here, which is why JsNum checks the sign separately.
bool mesmo(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

TEST(Tabelas, ConstantesEListas) {
    EXPECT_EQ(davu::HIST_MAX, 600);
    EXPECT_EQ(davu::MIN_STAKE, 0.35);
    EXPECT_EQ(davu::TAXA_PADRAO, 0.9);
    // Copied into a vector so that the order of the markets is checked along with their names.
    const std::vector<std::string> mercados(davu::MERCADOS.begin(), davu::MERCADOS.end());
    EXPECT_EQ(mercados, (std::vector<std::string>{"R_10", "R_25", "R_50", "R_75", "R_100", "1HZ10V", "1HZ25V",
                                                  "1HZ50V", "1HZ75V", "1HZ100V"}));
    EXPECT_TRUE(davu::eh_mercado("1HZ75V"));
    EXPECT_FALSE(davu::eh_mercado("r_10"));

    // Comparing whole maps also fails on an extra key, so adding a unit such as t to SEG breaks
    // the test as surely as a changed value.
    EXPECT_EQ(davu::SEG, (std::map<std::string, int64_t, std::less<>>{{"s", 1}, {"m", 60}, {"h", 3600}}));
    EXPECT_EQ(davu::PAYOUT_DAVU, (std::map<int64_t, double>{{1, 7.34}, {2, 3.54}, {3, 2.11}, {4, 1.37}, {5, 0.89},
                                                            {6, 0.57}, {7, 0.34}, {8, 0.17}, {9, 0.09}}));
    // The three upper limits are the same span, one day: 86400 seconds, 1440 minutes and 24 hours.
    // Only seconds start above 1.
    EXPECT_EQ(davu::TEMPO, (std::map<std::string, davu::Faixa, std::less<>>{
                               {"s", {15, 86400}}, {"m", {1, 1440}}, {"h", {1, 24}}}));
    EXPECT_EQ(davu::UNIDADES, (std::map<std::string, std::string, std::less<>>{
                                  {"t", "ticks"}, {"s", "segundos"}, {"m", "minutos"}, {"h", "horas"}}));
    using T = davu::TabelaTextos;
    EXPECT_EQ(davu::ANALISAVEIS,
              (T{"CALL", "PUT", "ODD", "EVEN", "OVER", "UNDER", "MATCH", "DIFERE", "ONLY UP", "ONLY DOWN"}));
    EXPECT_EQ(davu::COM_DIGITO, (T{"UNDER", "DIFERE", "OVER", "MATCH"}));
    EXPECT_EQ(davu::DE_DIGITO, (T{"UNDER", "DIFERE", "OVER", "MATCH", "ODD", "EVEN"}));
    EXPECT_EQ(davu::COM_BARREIRA, (T{"HIGHER", "TOUCH", "LOWER", "NO TOUCH"}));
}

// The table is checked by position, so moving a contract fails just as changing one does. tmin and
// tmax are the range in ticks; the time ranges are shared by the contracts that accept them.
TEST(Tabelas, ContratosEmOrdemComFaixas) {
    struct Linha {
        const char* label;
        const char* unidades;
        int64_t tmin, tmax;
    };
    const Linha esperado[] = {
        {"CALL", "tsmh", 1, 10},   {"PUT", "tsmh", 1, 10},      {"ODD", "t", 1, 10},
        {"EVEN", "t", 1, 10},      {"UNDER", "t", 1, 10},       {"OVER", "t", 1, 10},
        {"MATCH", "t", 1, 10},     {"DIFERE", "t", 1, 10},      {"HIGHER", "tsmh", 5, 10},
        {"LOWER", "tsmh", 5, 10},  {"TOUCH", "tsmh", 5, 10},    {"NO TOUCH", "tsmh", 5, 10},
        {"ONLY UP", "t", 2, 5},    {"ONLY DOWN", "t", 2, 5},
    };
    // Fatal, because the loop indexes CONTRATOS with the positions of the expected list.
    ASSERT_EQ(davu::CONTRATOS.size(), std::size(esperado));
    for (size_t k = 0; k < std::size(esperado); ++k) {
        const davu::Contrato& c = davu::CONTRATOS[k];
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.label, esperado[k].label);
        EXPECT_EQ(c.unidades, esperado[k].unidades);
        std::map<std::string, davu::Faixa, std::less<>> faixas{{"t", {esperado[k].tmin, esperado[k].tmax}}};
        // CALL therefore expects four ranges, its own t plus s, m and h from TEMPO, while ODD
        // expects t alone.
        if (c.unidades == "tsmh") faixas.insert(davu::TEMPO.begin(), davu::TEMPO.end());
        EXPECT_EQ(c.faixas, faixas);
        // Compares addresses: the lookup must return the table's own element, not an equal copy.
        // Unknown labels give null, and neither letter case nor a doubled space is forgiven.
        EXPECT_EQ(davu::buscar_contrato(esperado[k].label), &c);
    }
    EXPECT_EQ(davu::buscar_contrato("call"), nullptr);
    EXPECT_EQ(davu::buscar_contrato("NO  TOUCH"), nullptr);
}

// Step 2 needs the upper-case R followed by more of the name; a lone R and the lower-case form get
// 1, as do the 1HZ markets.
TEST(Tabelas, Passo) {
    EXPECT_EQ(davu::passo("R_100"), 2);
    EXPECT_EQ(davu::passo("1HZ100V"), 1);
    EXPECT_EQ(davu::passo("r_100"), 1);
    EXPECT_EQ(davu::passo("R"), 1);
}

// An empty variable must act like an absent one, both falling back to the folder beside the test
// program. The checks are non-fatal, so a failure still reaches the lines that restore the
// environment for the rest of the process.
TEST(Tabelas, BaseDoAmbienteOuDaPastaDoPrograma) {
    const std::string pasta =
        davu::texto_caminho(davu::teste::executavel_do_teste().parent_path() / "validador" / "base_compacta");
    // The optional separates unset from empty, because restoring means removing the variable in
    // one case and writing it back in the other.
    const std::optional<std::string> original = davu::ler_variavel("DAVU_BASE");
    davu::definir_variavel("DAVU_BASE", "");
    EXPECT_EQ(davu::ler_base(), pasta);
    davu::remover_variavel("DAVU_BASE");
    EXPECT_EQ(davu::ler_base(), pasta);
    davu::definir_variavel("DAVU_BASE", "/tmp/minha base");
    EXPECT_EQ(davu::ler_base(), "/tmp/minha base");
    if (original) davu::definir_variavel("DAVU_BASE", *original);
    else davu::remover_variavel("DAVU_BASE");
    // BASE() itself is left alone: it keeps its first answer for the whole process,
    // which other tests of this program may set up.
}

// Numbers and booleans ignore the default, so false with default 5 gives 0. Null, arrays, objects
// and text that is no number give the default.
TEST(Tabelas, JsNum) {
    struct Caso {
        Json x;
        double padrao;
        double esperado;
    };
    // Text follows the rules of Python's float(): Unicode blanks are trimmed, underscores may
    // stand only between digits, and digits of other scripts count. 1_0.2_5e1_0 reads as 10.25e10.
    // Text that is a number but out of range is no failure: 1e400 gives infinity and 1e-400 gives
    // 0, not the default. The word NaN likewise gives NaN even when the default is 0.
    const Caso casos[] = {
        {Json(3), NaN, 3.0},
        {Json(-7), NaN, -7.0},
        {Json(2.5), NaN, 2.5},
        {Json(uint64_t{18446744073709551615u}), NaN, 18446744073709551616.0},
        {Json(INF), NaN, INF},
        {Json(true), NaN, 1.0},
        {Json(false), 5.0, 0.0},
        {Json(nullptr), 0.0, 0.0},
        {Json(nullptr), NaN, NaN},
        {Json(""), NaN, NaN},
        {Json("   "), 4.0, 4.0},
        {Json("3"), NaN, 3.0},
        {Json("3.0"), NaN, 3.0},
        {Json("3e0"), NaN, 3.0},
        {Json(" \t2.5\n "), NaN, 2.5},
        {Json("\u00a02.5\u3000"), NaN, 2.5},
        {Json("\u00853\v"), NaN, 3.0},
        // The ASCII separators are no blanks to float().
        {Json("\u001c3"), NaN, NaN},
        {Json("3\u001f"), NaN, NaN},
        {Json("1_000"), NaN, 1000.0},
        {Json("1_0.2_5e1_0"), NaN, 10.25e10},
        {Json("1__000"), NaN, NaN},
        {Json("_1"), NaN, NaN},
        {Json("1_"), NaN, NaN},
        {Json("1,5"), NaN, NaN},
        {Json("0x10"), NaN, NaN},
        {Json("1 0"), NaN, NaN},
        {Json("abc"), 7.0, 7.0},
        {Json("+.5"), NaN, 0.5},
        {Json("5."), NaN, 5.0},
        {Json("."), NaN, NaN},
        {Json("1e"), NaN, NaN},
        {Json("e5"), NaN, NaN},
        {Json("-Infinity"), NaN, -INF},
        {Json("+inF"), NaN, INF},
        {Json("NaN"), 0.0, NaN},
        {Json("-nan"), 0.0, NaN},
        {Json("infinit"), 0.0, 0.0},
        {Json("1e400"), NaN, INF},
        {Json("-1e400"), NaN, -INF},
        {Json("1e-400"), NaN, 0.0},
        {Json("0e999999999999999999999"), NaN, 0.0},
        {Json("0.1"), NaN, 0.1},
        {Json("\u0663.\u0665"), NaN, 3.5},  // Arabic-Indic digits
        {Json::array({1}), NaN, NaN},
        {Json::object({{"a", 1}}), 2.0, 2.0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.x.dump());
        const double v = davu::js_num(c.x, c.padrao);
        EXPECT_TRUE(mesmo(v, c.esperado)) << v;
        // mesmo cannot tell 0.0 from -0.0, so zeros are compared by sign too.
        if (v == 0.0 && c.esperado == 0.0) {
            EXPECT_EQ(std::signbit(v), std::signbit(c.esperado));
        }
    }
    // Called without a default, the function falls back to NaN.
    EXPECT_TRUE(std::isnan(davu::js_num(Json(""))));
    EXPECT_TRUE(std::signbit(davu::js_num(Json("-0"))));
}

TEST(Tabelas, JsIntMin1) {
    struct Caso {
        Json x;
        int64_t esperado;
    };
    // The value is rounded first and then raised to at least 1: 0.4 becomes 0 and then 1, while
    // 2.5 becomes 3 and 14.49 becomes 14. Infinity gives 1, yet finite values too large for
    // int64_t stop at its maximum. 2^53 + 1 has no double, so that literal is already
    // 9007199254740992 and must come out unchanged.
    const Caso casos[] = {
        {Json(nullptr), 1}, {Json(""), 1},       {Json("abc"), 1},      {Json(0), 1},
        {Json("0"), 1},     {Json(-7), 1},       {Json(0.4), 1},        {Json(-0.5), 1},
        {Json(-0.0), 1},    {Json(NaN), 1},      {Json(INF), 1},        {Json(-INF), 1},
        {Json(14), 14},     {Json("14"), 14},    {Json(2.5), 3},        {Json(14.49), 14},
        {Json("3.5"), 4},   {Json(true), 1},     {Json(0.5), 1},        {Json(1.5), 2},
        {Json(1e300), std::numeric_limits<int64_t>::max()},
        {Json("99999999999999999999"), std::numeric_limits<int64_t>::max()},
        {Json(9007199254740993.0), 9007199254740992},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.x.dump());
        EXPECT_EQ(davu::js_int_min1(c.x), c.esperado);
    }
}
