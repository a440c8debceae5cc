/*
 * Checks the UTF-8 and character rules, the calendar and clock functions, and file reading and
 * writing with their error messages. Text and date tests compare tables of inputs with exact
 * results, and dates are also taken to epoch seconds and back. The local-time test depends on the
 * zone of the process, so it either starts this program again once per zone or looks up the
 * current zone among the expected ones. The file tests share a fixture that gives each test its
 * own temporary folder and turns a thrown error into its message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "comum/arquivos.h"
#include "comum/datas.h"
#include "comum/erros.h"
#include "comum/programa.h"
#include "comum/texto.h"
#include "comum/unicode.h"
#include "tests/apoio/plataforma.h"
#include "tests/apoio/processo.h"

using namespace davu;

namespace {

TEST(Unicode, DecodificaComSubstituicao) {
    EXPECT_EQ(decodificar_utf8("aã€😀"), (std::u32string{U'a', U'ã', U'€', U'😀'}));
    // A truncated sequence becomes one U+FFFD; a bad start byte one each.
    EXPECT_EQ(decodificar_utf8("a\xE2\x82" "b\xFF\xC0\x80"), (std::u32string{U'a', 0xFFFD, U'b', 0xFFFD, 0xFFFD, 0xFFFD}));
    // ED may be followed only by 80 to 9F, so an encoded surrogate breaks at its first byte and
    // each of the three bytes is replaced separately.
    EXPECT_EQ(decodificar_utf8("\xED\xA0\x80"), (std::u32string{0xFFFD, 0xFFFD, 0xFFFD}));
    EXPECT_TRUE(utf8_valido("PADRÃO 😀"));
    // In order: a byte that never occurs in UTF-8, two cut sequences, a surrogate, a code point
    // above U+10FFFF and an overlong form of "/".
    for (const char* ruim : {"\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF"})
        EXPECT_FALSE(utf8_valido(ruim)) << ruim;
    EXPECT_EQ(codificar_utf8(U"ã€😀"), "ã€😀");
    // Neither a surrogate nor a value above U+10FFFF can be encoded, so each is written as U+FFFD,
    // the bytes EF BF BD.
    EXPECT_EQ(codificar_utf8(std::u32string{0xD800, 0x110000}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The console form: one "?" per lone surrogate, one per byte that is no
// part of a UTF-8 sequence; valid text passes unchanged.
TEST(Unicode, TextoParaSaidaTrocaOQueNaoTemFormaUtf8) {
    const struct {
        std::string entrada, saida;
    } casos[] = {
        {"ação → ✓ 😀 \xED\x9F\xBF", "ação → ✓ 😀 \xED\x9F\xBF"},
        {"corte \xED\xA0\xBD", "corte ?"},
        {"a\xED\xB0\x80" "b\xED\xA0\x80\xED\xB0\x80", "a?b??"},
        {"\xFF" "x\xC3", "?x?"},
        {"\xF0\x9F" "a", "??a"},
        {"", ""},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(texto_para_saida(c.entrada), c.saida) << c.entrada;
        EXPECT_TRUE(utf8_valido(texto_para_saida(c.entrada))) << c.entrada;
    }
}

// One character may become several, as ß becomes SS and the ligature ﬁ becomes FI, so the result
// can differ in length from the input. No language rule applies: the i of "istanbul" gives a plain
// I.
TEST(Unicode, MaiusculasCompletas) {
    EXPECT_EQ(maiusculas("straße ãé ǆ ŉ ﬁ"), "STRASSE ÃÉ Ǆ ʼN FI");
    EXPECT_EQ(maiusculas("istanbul"), "ISTANBUL");
    EXPECT_EQ(maiusculas("over 3"), "OVER 3");
}

// Only decimal digits count. Superscripts, fractions and Roman numerals carry a numeric value in
// Unicode but give -1, and eh_digito has to agree with valor_digito on each of them.
TEST(Unicode, DigitosDeQualquerEscrita) {
    const std::pair<char32_t, int> casos[] = {
        {U'0', 0}, {U'9', 9}, {U'٣', 3}, {U'۴', 4}, {U'１', 1}, {U'２', 2}, {U'߁', 1}, {U'๕', 5},
        {U'a', -1}, {U'²', -1}, {U'½', -1}, {U'Ⅳ', -1}, {U' ', -1},
    };
    for (const auto& [c, v] : casos) {
        EXPECT_EQ(valor_digito(c), v) << static_cast<uint32_t>(c);
        EXPECT_EQ(eh_digito(c), v >= 0);
    }
}

TEST(Unicode, ConjuntoDeEspacos) {
    const char32_t espacos[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x85, 0xA0,
                                0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c : espacos) EXPECT_TRUE(eh_espaco(c)) << static_cast<uint32_t>(c);
    // Zero-width characters such as U+200B and U+FEFF look blank but are not spaces, so aparar
    // would leave them in place.
    const char32_t outros[] = {0x08, 0x0E, 0x1B, 0x21, 0x84, 0x180E, 0x200B, 0x2060, 0xFEFF, U'a'};
    for (char32_t c : outros) EXPECT_FALSE(eh_espaco(c)) << static_cast<uint32_t>(c);
    EXPECT_EQ(aparar("\u3000 \t x y\u00a0\n"), "x y");
    EXPECT_EQ(aparar(" \u2028 "), "");
    EXPECT_EQ(aparar(U"\u0085ab\u205f"), U"ab");
}

// Days are counted from 1970-01-01. For 2000-02-29, 30 years of 365 days plus 7 leap days give
// 10957 for the first of January, and 31 + 28 more give 11016.
TEST(Datas, CalendarioProlepticoEmQualquerAno) {
    struct Caso {
        int64_t ano;
        int mes, dia;
        int64_t dias;
    };
    const Caso casos[] = {
        {1970, 1, 1, 0},   {1969, 12, 31, -1},     {1900, 3, 1, -25508}, {2000, 2, 29, 11016},
        {2024, 2, 29, 19782}, {1, 1, 1, -719162}, {9999, 12, 31, 2932896},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(dias_de_civil(c.ano, c.mes, c.dia), c.dias) << c.ano;
        const DataHora d = utc_de_epoch(c.dias * 86400);
        EXPECT_EQ(d.ano, c.ano);
        EXPECT_EQ(d.mes, c.mes);
        EXPECT_EQ(d.dia, c.dia);
    }
    // Round trip over a wide range, negative years included.
    for (int64_t dia = -1000000; dia <= 1000000; dia += 997) {
        // The extra 3723 seconds are 01:02:03. Before 1970 they make the division by 86400
        // inexact, so rounding towards zero instead of down would land on the wrong day.
        const DataHora d = utc_de_epoch(dia * 86400 + 3723);
        ASSERT_EQ(epoch_de_utc(d), dia * 86400 + 3723);
        ASSERT_TRUE(data_valida(d.ano, d.mes, d.dia));
    }
    EXPECT_TRUE(data_valida(2000, 2, 29));
    // 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 has one.
    EXPECT_FALSE(data_valida(1900, 2, 29));
    EXPECT_TRUE(data_valida(2024, 2, 29));
    EXPECT_FALSE(data_valida(2023, 2, 29));
    EXPECT_FALSE(data_valida(2023, 4, 31));
    EXPECT_FALSE(data_valida(2023, 13, 1));
    EXPECT_FALSE(data_valida(2023, 1, 0));
}

TEST(Datas, FormatacaoUtc) {
    // One second before the epoch belongs to the previous day, so the split into days must round
    // down.
    EXPECT_EQ(formatar_utc(-1, "%d/%m/%Y %H:%M:%S"), "31/12/1969 23:59:59");
    EXPECT_EQ(formatar_utc(951825600, "%Y-%m-%d %H:%M:%S"), "2000-02-29 12:00:00");
    EXPECT_EQ(formatar_utc(-62135596800, "%Y-%m-%d"), "0001-01-01");
    EXPECT_EQ(formatar_utc(1709647629, "%d/%m/%Y %H:%M:%S"), "05/03/2024 14:07:09");
    // A doubled percent sign gives one, and an unknown code is copied as it stands.
    EXPECT_EQ(formatar_utc(0, "100%% %Y %q"), "100% 1970 %q");
}

// The local time is the zone that the system gives the process at its start
// (TZ on POSIX; under Wine, TZ becomes the Windows zone): this test program
// runs itself once per zone and reads back what it formatted.
const int64_t EPOCHS_LOCAIS[] = {1709647629, 1719835200, 1704110400, -1, -86400 * 365};

struct HorasNoFuso {
    const char* tz;       // the zone's name in the time-zone database
    long vies;            // minutes west of UTC, as Windows gives a zone
    bool verao;           // whether the zone has a summer time
    std::vector<std::string> horas;
};
// Each list of hours follows the order of EPOCHS_LOCAIS, so a change to one needs the same change
// in the other. For -1, which is 23:59:59 UTC, 180 minutes west gives 20:59:59. The July entry for
// Berlin is two hours ahead of UTC instead of one, which shows summer time.
const HorasNoFuso FUSOS[] = {
    {"America/Sao_Paulo", 180, false,
     {"2024-03-05 11:07:09", "2024-07-01 09:00:00", "2024-01-01 09:00:00", "1969-12-31 20:59:59", "1968-12-31 21:00:00"}},
    {"Europe/Berlin", -60, true,
     {"2024-03-05 15:07:09", "2024-07-01 14:00:00", "2024-01-01 13:00:00", "1970-01-01 00:59:59", "1969-01-01 01:00:00"}},
    {"UTC", 0, false,
     {"2024-03-05 14:07:09", "2024-07-01 12:00:00", "2024-01-01 12:00:00", "1969-12-31 23:59:59", "1969-01-01 00:00:00"}},
};

std::vector<std::string> horas_locais() {
    std::vector<std::string> r;
    for (const int64_t e : EPOCHS_LOCAIS) r.push_back(formatar_local(e, "%Y-%m-%d %H:%M:%S"));
    return r;
}

#if DAVU_TESTES_COM_FUSO_DO_FILHO
TEST(Datas, HoraLocalSegueOFusoDaMaquina) {
    // The variable marks the child process: it prints its hours and returns. Without this branch
    // each child would start further children without end.
    if (ler_variavel("DAVU_TESTE_FUSO")) {
        for (const auto& h : horas_locais()) std::printf("fuso: %s\n", h.c_str());
        return;
    }
    const auto no_fuso = [](const std::string& tz) {
        // The filter repeats this test's own name and must change with it, otherwise the child
        // runs no test and prints no hours.
        const auto r = teste::executar({texto_caminho(teste::executavel_do_teste()),
                                        "--gtest_filter=Datas.HoraLocalSegueOFusoDaMaquina"},
                                       {{"TZ", tz}, {"DAVU_TESTE_FUSO", "1"}});
        EXPECT_EQ(r.status, 0) << r.saida << r.erro;
        std::vector<std::string> linhas;
        std::istringstream in(teste::sem_cr(r.saida));
        // The test framework writes to the same output, so only lines with the six-character
        // prefix are kept, without it.
        for (std::string l; std::getline(in, l);)
            if (l.rfind("fuso: ", 0) == 0) linhas.push_back(l.substr(6));
        return linhas;
    };
    for (const auto& f : FUSOS) EXPECT_EQ(no_fuso(f.tz), f.horas) << f.tz;
}
#else
// Windows: the zone is the system's; the test stage runs this program in
// more than one (under Wine, the zone follows the TZ that Wine starts with).
TEST(Datas, HoraLocalSegueOFusoDaMaquina) {
    // The zone is told by its rules: Windows names the same rules differently.
    TIME_ZONE_INFORMATION z{};
    ASSERT_NE(GetTimeZoneInformation(&z), TIME_ZONE_ID_INVALID);
    // A zone without summer time has month 0 in its daylight date. A zero daylight offset is
    // treated the same way, since it moves no clock.
    const bool verao = z.DaylightDate.wMonth != 0 && z.DaylightBias != 0;
    for (const auto& f : FUSOS)
        if (f.vies == z.Bias && f.verao == verao) {
            EXPECT_EQ(horas_locais(), f.horas) << f.tz;
            return;
        }
    // An unlisted zone fails instead of passing unchecked, and the message gives the name and
    // offset needed for a new FUSOS entry.
    FAIL() << "fuso sem horas esperadas neste teste: " << utf8_de_utf16(z.StandardName) << ", " << z.Bias
           << " min";
}
#endif

TEST(Datas, Relogio) {
    const int64_t agora = agora_epoch();
    EXPECT_GT(agora, 1700000000);
    // The clocks are read one after another, so two seconds of slack absorb the time between the
    // calls and the dropped fractions.
    EXPECT_NEAR(agora_segundos(), static_cast<double>(agora), 2.0);
    EXPECT_NEAR(static_cast<double>(agora_ms()) / 1000.0, static_cast<double>(agora), 2.0);
}

// The folder name joins the process id and the test name, so tests running at the same time do not
// touch each other's files.
class Arquivos : public ::testing::Test {
protected:
    std::filesystem::path pasta;
    void SetUp() override {
        pasta = std::filesystem::temp_directory_path() /
                ("davu_comum_" + std::to_string(teste::id_do_processo()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short may have left a folder under the same name, and the tests that
        // count entries need an empty one.
        std::filesystem::remove_all(pasta);
        std::filesystem::create_directories(pasta);
    }
    void TearDown() override { std::filesystem::remove_all(pasta); }
    // Returns the message of the Falha that f throws, after checking its type. When nothing is
    // thrown the placeholder text comes back and fails the caller's comparison; other exceptions
    // pass through to the test framework.
    std::string erro_de(const std::function<void()>& f) {
        try {
            f();
        } catch (const Falha& e) {
            EXPECT_EQ(e.tipo(), "ErroArquivo");
            return e.what();
        }
        return "(sem erro)";
    }
};

TEST_F(Arquivos, LerEGravarBinario) {
    const std::string alvo = (pasta / "a.bin").string();
    // The explicit length is needed because the text holds a zero byte; without it the string
    // would end after "DVT1". The \r\n at the end would expose any newline translation.
    const std::string conteudo("DVT1\0\x01\xFF\r\n", 9);
    gravar_arquivo(alvo, conteudo);
    EXPECT_EQ(ler_arquivo(alvo), conteudo);
    // Writing one byte over nine shows that the old content is cut off, not just overwritten at
    // the start.
    gravar_arquivo(alvo, "x");
    EXPECT_EQ(ler_arquivo(alvo), "x");
    gravar_arquivo_atomico(alvo, conteudo);
    EXPECT_EQ(ler_arquivo(alvo), conteudo);
    // No temporary copy is left beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pasta), std::filesystem::directory_iterator()), 1);
}

TEST_F(Arquivos, MensagensDeErroNomeiamOCaminho) {
    const std::string falta = (pasta / "falta.json").string();
    EXPECT_EQ(erro_de([&] { ler_arquivo(falta); }), "[Errno 2] No such file or directory: " + texto_repr(falta));
    EXPECT_EQ(erro_de([&] { ler_arquivo(pasta.string()); }), teste::ERRO_PASTA + ": " + texto_repr(pasta.string()));
    // The parent folder does not exist and is not created for the caller. The apostrophe brings
    // the quoting rule of texto_repr into the message.
    const std::string aspas = (pasta / "it's" / "x").string();
    EXPECT_EQ(erro_de([&] { gravar_arquivo(aspas, "x"); }), "[Errno 2] No such file or directory: " + texto_repr(aspas));
}

TEST_F(Arquivos, TrocaAtomicaQueFalhaNaoDeixaTemporario) {
    // The target is a non-empty folder: the rename fails, the old content stays, the copy goes.
    const auto alvo = pasta / "alvo";
    std::filesystem::create_directories(alvo / "dentro");
    const std::string msg = erro_de([&] { gravar_arquivo_atomico(alvo.string(), "novo"); });
    // Only the start of the message and the target after the arrow are compared, so the name of
    // the temporary copy is left open.
    EXPECT_EQ(msg.rfind(teste::ERRO_TROCA_SOBRE_PASTA + ": '", 0), 0u) << msg;
    EXPECT_NE(msg.find(" -> " + texto_repr(alvo.string())), std::string::npos) << msg;
    EXPECT_TRUE(std::filesystem::is_directory(alvo / "dentro"));
    // The one entry left is the target folder itself; a forgotten temporary copy would make it
    // two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pasta), std::filesystem::directory_iterator()), 1);
    const std::string sem_pasta = (pasta / "nao" / "x.json").string();
    EXPECT_NE(erro_de([&] { gravar_arquivo_atomico(sem_pasta, "x"); }).find("[Errno 2] No such file or directory"),
              std::string::npos);
}

}  // namespace
