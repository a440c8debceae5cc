// Damaged and hostile ".dvt" files fail with an error, never a crash or a
// huge allocation; what the reader ignores stays ignored.
#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "auxiliar_dvt.h"
#include "comum/erros.h"
#include "comum/json.h"
#include "comum/texto.h"
#include "tests/apoio/plataforma.h"
#include "validador/compactar_base.h"

using namespace dvt_teste;
using davu::Json;

namespace {

// Both series have five values. The epoch differences are 2, 2, 6, 2 and fit int8, while the price
// drop from 912400 to 911000 is -1400 and needs int16, so the two blocks differ in width.
const std::vector<int64_t> EPOCHS{1700000000, 1700000002, 1700000004, 1700000010, 1700000012};
const std::vector<int64_t> PRECOS{912345, 912301, 912399, 912400, 911000};

// A file taken apart so that the header can be edited as JSON while the block bytes stay
// untouched.
struct Partes {
    Json cab;
    std::string blocos;  // everything after the header
};

// Relies on the layout of four magic bytes, a four-byte little-endian header length, the JSON
// header, and then the epoch and price blocks. The blocks therefore start at 8 + n.
Partes partes(const std::string& b) {
    const uint32_t n = u32le(b, 4);
    return {davu::ler_json(b.substr(8, n)), b.substr(8 + n)};
}

// Inverse of partes. The length is computed again from the new text, so an edited header stays
// readable and the test reaches the check it aims at instead of failing on a wrong length.
std::string montar(const Json& cab, const std::string& resto) {
    const std::string t = davu::escrever_json(cab, davu::Escape::ascii);
    std::string b = "DVT1";
    const auto n = static_cast<uint32_t>(t.size());
    // Lowest byte first: a length of 300 (0x12c) is written as 2c 01 00 00.
    for (int i = 0; i < 4; ++i) b += static_cast<char>((n >> (8 * i)) & 0xFF);
    return b + t + resto;
}

// Each test starts with a freshly written valid file and its bytes in memory, and puts its damaged
// variant in a second file.
class DvtDanos : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in declaration order.
    PastaTemp pasta{"danos"};
    std::string bom = pasta / "bom.dvt";
    std::string ruim = pasta / "ruim.dvt";
    std::string original;

    void SetUp() override {
        davu::gravar_dvt(bom, "R_50", EPOCHS, PRECOS, 4);
        original = ler_bytes(bom);
    }
    // Starts from the valid bytes on every call, so changes from successive calls in one test do
    // not add up. The extra text goes after the price block.
    void com_cabecalho(const std::function<void(Json&)>& muda, const std::string& extra = "") {
        auto p = partes(original);
        muda(p.cab);
        gravar_bytes(ruim, montar(p.cab, p.blocos + extra));
    }
};

std::string mensagem_de(const std::string& caminho) {
    try {
        davu::ler_mercado(caminho);
    } catch (const davu::Falha& e) {
        return e.what();
    }
    // A text that matches no expected message, so a file that loads by mistake shows up plainly in
    // the comparison.
    return "<sem erro>";
}

}  // namespace

TEST_F(DvtDanos, MagicoErrado) {
    // Files too short to hold the magic must give the same message as a wrong one, and the match
    // is case-sensitive.
    for (const std::string& b : {std::string("DVT"), std::string(""), std::string("DVT2") + original.substr(4),
                                 std::string("dvt1") + original.substr(4)}) {
        gravar_bytes(ruim, b);
        EXPECT_EQ(mensagem_de(ruim), "arquivo não é DVT1");
        EXPECT_THROW(davu::ler_cabecalho(ruim), davu::Falha);
    }
}

TEST_F(DvtDanos, ArquivoInexistente) {
    const std::string m = mensagem_de(pasta / "nao_existe.dvt");
    EXPECT_NE(m.find("No such file or directory"), std::string::npos) << m;
    EXPECT_NE(m.find("nao_existe.dvt"), std::string::npos) << m;
}

TEST_F(DvtDanos, ErroDeAberturaNomeiaOCaminho) {
    // A folder is no file to read: the open error, not a wrong magic.
    std::filesystem::create_directories(pasta / "R_10.dvt");
    struct Caso { std::string caminho, esperado; };
    const Caso casos[] = {
        {pasta / "R_10.dvt", davu::teste::ERRO_PASTA + ": " + davu::texto_repr(pasta / "R_10.dvt")},
        {pasta / "nao_existe.dvt", "[Errno 2] No such file or directory: " + davu::texto_repr(pasta / "nao_existe.dvt")},
        // quoted the way every other file error quotes a path
        {pasta / "it's.dvt", "[Errno 2] No such file or directory: " + davu::texto_repr(pasta / "it's.dvt")},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(mensagem_de(c.caminho), c.esperado);
        // The header reader is checked apart from the full reader, since both open the file and
        // must report the same text. ADD_FAILURE is reached only if nothing was thrown.
        try {
            davu::ler_cabecalho(c.caminho);
            ADD_FAILURE() << c.caminho;
        } catch (const davu::Erro& e) {
            EXPECT_EQ(e.what(), c.esperado);
            EXPECT_EQ(e.tipo(), "ErroArquivo");
        }
    }
}

// Two ways to fail: the target name is taken by a folder, or the parent folder "falta" does not
// exist.
TEST_F(DvtDanos, ErroDeGravacaoNomeiaOAlvo) {
    // The temporary beside the target is ours; a failure names the target and leaves no temporary.
    std::filesystem::create_directories(pasta / "R_10.dvt");
    struct Caso { std::string caminho, esperado; };
    const Caso casos[] = {
        {pasta / "R_10.dvt", "[Errno 21] Is a directory: " + davu::texto_repr(pasta / "R_10.dvt")},
        {pasta / "falta/R_25.dvt", "[Errno 2] No such file or directory: " + davu::texto_repr(pasta / "falta/R_25.dvt")},
    };
    for (const auto& c : casos) {
        try {
            davu::gravar_dvt(c.caminho, "R_10", EPOCHS, PRECOS, 3);
            ADD_FAILURE() << c.caminho;
        } catch (const davu::Falha& e) {
            EXPECT_EQ(e.what(), c.esperado);
        }
        EXPECT_FALSE(std::filesystem::exists(c.caminho + ".tmp")) << c.caminho;
    }
}

TEST_F(DvtDanos, CortesFalham) {
    // The cuts follow the layout: 6 leaves half of the length field, 8 leaves no header text, 8 +
    // n a full header without blocks, and 8 + n + 3 a piece of the epoch frame.
    const uint32_t n = u32le(original, 4);
    // inside the length, inside the header, inside the epoch block, inside the price block
    for (size_t tam : {size_t{6}, size_t{8}, size_t{8 + n / 2}, size_t{8 + n}, size_t{8 + n + 3},
                       original.size() - 1}) {
        gravar_bytes(ruim, original.substr(0, tam));
        EXPECT_THROW(davu::ler_mercado(ruim), davu::Falha) << tam;
    }
}

// The blocks hold four differences, so only n = 5 fits. For the int64 maximum, n - 1 times the
// two-byte price width no longer fits in int64. Zero is left out because the reader accepts it.
TEST_F(DvtDanos, ContagemDiferenteDosBlocosFalha) {
    for (int64_t n : {int64_t{4}, int64_t{6}, int64_t{2}, int64_t{1},
                      std::numeric_limits<int64_t>::max(), int64_t{-1}}) {
        com_cabecalho([&](Json& c) { c["n"] = n; });
        EXPECT_THROW(davu::ler_mercado(ruim), davu::Falha) << n;
    }
}

TEST_F(DvtDanos, TamanhosEnormesNoCabecalhoFalham) {
    // block lengths beyond the file
    com_cabecalho([](Json& c) { c["epoch"]["bytes"] = int64_t{1} << 62; });
    EXPECT_THROW(davu::ler_mercado(ruim), davu::Falha);
    // Adding any positive offset to this value leaves the int64 range, so a block end computed
    // that way would wrap.
    com_cabecalho([](Json& c) { c["preco"]["bytes"] = std::numeric_limits<int64_t>::max(); });
    EXPECT_THROW(davu::ler_mercado(ruim), davu::Falha);
    com_cabecalho([](Json& c) { c["preco"]["bytes"] = -5; });
    EXPECT_THROW(davu::ler_mercado(ruim), davu::Falha);

    // a header length far beyond the file
    std::string b = original;
    // All four length bytes set give 4294967295, which must end in an error and not in a buffer of
    // that size.
    b[4] = b[5] = b[6] = b[7] = '\xff';
    gravar_bytes(ruim, b);
    EXPECT_THROW(davu::ler_mercado(ruim), davu::Falha);

    // a frame that claims 2^40 bytes of content but holds one RLE block
    std::string quadro("\x28\xb5\x2f\xfd", 4);
    quadro += '\xc0';  // 8-byte content size, window descriptor follows
    quadro += '\x58';
    const uint64_t fcs = uint64_t{1} << 40;
    for (int i = 0; i < 8; ++i) quadro += static_cast<char>((fcs >> (8 * i)) & 0xFF);
    // A zstd block header is 24 bits: size shifted by 3, type shifted by 1, and the last-block
    // bit. Here that is 1048576 + 2 + 1 = 0x100003, written as 03 00 10, and the one byte after it
    // is the value to repeat.
    const uint32_t h = (1u << 17) << 3 | 1u << 1 | 1u;  // last, RLE, 128 KiB
    quadro += static_cast<char>(h & 0xFF);
    quadro += static_cast<char>((h >> 8) & 0xFF);
    quadro += static_cast<char>((h >> 16) & 0xFF);
    quadro += '\x01';
    // Makes sure zstd itself reads the forged size, so the failures below are not caused by a
    // malformed header.
    ASSERT_EQ(ZSTD_getFrameContentSize(quadro.data(), quadro.size()), fcs);
    auto p = partes(original);
    // The count agrees with the claim: 2^40 int8 differences make 2^40 + 1 values. Comparing sizes
    // therefore finds nothing wrong, and the error has to come from the content, which is only 128
    // KiB.
    p.cab["n"] = static_cast<int64_t>(fcs + 1);
    p.cab["epoch"]["bytes"] = static_cast<int64_t>(quadro.size());
    p.cab["epoch"]["tipo"] = "int8";
    gravar_bytes(ruim, montar(p.cab, quadro + p.blocos));
    EXPECT_THROW(davu::ler_mercado(ruim), davu::Falha);
    EXPECT_THROW(davu::decodificar(0, "int8", quadro, static_cast<int64_t>(fcs + 1)), davu::Falha);
}

// Types are strict: 5.0 is refused for n although it is a whole number, and so are numbers given
// as text. A missing "decimais" is an error too, even though a null one is accepted.
TEST_F(DvtDanos, CamposAusentesOuDeTipoErradoFalham) {
    const std::vector<std::function<void(Json&)>> mudancas = {
        [](Json& c) { c.erase("n"); },
        [](Json& c) { c.erase("decimais"); },
        [](Json& c) { c.erase("epoch"); },
        [](Json& c) { c["preco"].erase("bytes"); },
        [](Json& c) { c["epoch"].erase("primeiro"); },
        [](Json& c) { c["preco"].erase("tipo"); },
        [](Json& c) { c["n"] = "5"; },
        [](Json& c) { c["n"] = 5.0; },
        [](Json& c) { c["decimais"] = "4"; },
        [](Json& c) { c["decimais"] = 4.5; },
        [](Json& c) { c["epoch"]["tipo"] = "int12"; },
        [](Json& c) { c["epoch"]["tipo"] = 8; },
        [](Json& c) { c["preco"]["primeiro"] = "912345"; },
        [](Json& c) { c["epoch"] = Json::array(); },
        [](Json& c) { c = Json::array({1, 2}); },
    };
    for (size_t i = 0; i < mudancas.size(); ++i) {
        com_cabecalho(mudancas[i]);
        EXPECT_THROW(davu::ler_mercado(ruim), davu::Falha) << "caso " << i;
    }
}

// Pins the tolerance of the reader: stored digests are not compared, the version is not checked,
// and origin and symbol may be absent.
TEST_F(DvtDanos, OQueOLeitorIgnoraNaoMuda) {
    // wrong digests, another version, anything after the price block
    com_cabecalho([](Json& c) {
        c["epoch"]["sha256_original"] = std::string(64, '0');
        c["versao"] = 99;
        c.erase("origem");
        c.erase("simbolo");
    }, "lixo depois do bloco de preços");
    const auto s = davu::ler_mercado(ruim);
    EXPECT_EQ(s.epochs, EPOCHS);
    EXPECT_EQ(s.precos, PRECOS);
    EXPECT_EQ(s.decimais, std::optional<int64_t>(4));

    // with n = 0 the blocks are not looked at, even when cut or garbage
    com_cabecalho([](Json& c) {
        c["n"] = 0;
        c["decimais"] = nullptr;
        c["epoch"]["tipo"] = "nada";
        // Far more than the file holds. With n = 5 such a length would fail, so passing here shows
        // that the count is tested first.
        c["preco"]["bytes"] = 1 << 30;
    });
    const auto z = davu::ler_mercado(ruim);
    EXPECT_TRUE(z.epochs.empty());
    EXPECT_TRUE(z.precos.empty());
    EXPECT_FALSE(z.decimais);
}

// The symbol mixes two-, three- and four-byte UTF-8 characters with a quote and a backslash. The
// emoji lies above U+FFFF, so JSON needs the surrogate pair d83d de00 for it.
TEST_F(DvtDanos, SimboloNaoAsciiEscapadoNoCabecalho) {
    const std::string sym = "A\xc3\xa7\xc3\xa3o\xe2\x82\xac\xf0\x9f\x98\x80\"\\";  // Ação€😀"\ .
    davu::gravar_dvt(ruim, sym, EPOCHS, PRECOS, std::nullopt);
    const std::string b = ler_bytes(ruim);
    const std::string cab = b.substr(8, u32le(b, 4));
    EXPECT_NE(cab.find(R"("simbolo": "A\u00e7\u00e3o\u20ac\ud83d\ude00\"\\")"), std::string::npos) << cab;
    // Header bytes must all be printable ASCII, which also rules out line breaks and tabs.
    for (char c : cab) EXPECT_TRUE(c >= 0x20 && c <= 0x7e);
    EXPECT_EQ(davu::ler_cabecalho(ruim).cab["simbolo"].get<std::string>(), sym);
    // "ini" is the offset of the first block: 8 bytes of magic and length, plus the header text
    // counted in bytes.
    EXPECT_EQ(davu::ler_cabecalho(ruim).ini, 8 + cab.size());
}
