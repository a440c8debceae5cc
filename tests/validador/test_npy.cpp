// The compactor's NPY reader: header versions, type names, shapes, and
// damaged files that must fail before allocating what the file lacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auxiliar_dvt.h"
#include "comum/erros.h"
#include "validador/npy.h"

using namespace dvt_teste;

TEST(CompactadorNpy, LeVersoesETipos) {
    PastaTemp pasta("npy");
    const std::string p = pasta / "a.npy";
    gravar_npy(p, {3, -1, 1LL << 40});
    auto a = davu::carregar_npy(p);
    EXPECT_TRUE(a.e_int64());
    EXPECT_EQ(a.dados, (std::vector<int64_t>{3, -1, 1LL << 40}));
    EXPECT_EQ(a.texto_forma(), "(3,)");

    // version 2.0: 4-byte header length
    std::string cab = "{'descr': '<i8', 'fortran_order': False, 'shape': (2,), }";
    cab.append((64 - (12 + cab.size() + 1) % 64) % 64, ' ');
    cab += '\n';
    std::string b("\x93NUMPY\x02\x00", 8);
    for (int i = 0; i < 4; ++i) b += static_cast<char>((cab.size() >> (8 * i)) & 0xFF);
    std::string dados(16, '\0');
    dados[0] = 7;
    dados[8] = 9;
    gravar_bytes(p, b + cab + dados);
    EXPECT_EQ(davu::carregar_npy(p).dados, (std::vector<int64_t>{7, 9}));

    struct Caso { const char* descr; const char* forma; size_t bytes; const char* nome; const char* texto_forma; };
    const Caso casos[] = {
        {"<f8", "(3,)", 24, "float64", "(3,)"},
        {"<i4", "(3,)", 12, "int32", "(3,)"},
        {">i8", "(1,)", 8, "int64", "(1,)"},   // named int64 but big-endian: not accepted
        {"|u1", "(4,)", 4, "uint8", "(4,)"},
        {"|b1", "(2,)", 2, "bool", "(2,)"},
        {"<i8", "(3, 2)", 48, "int64", "(3, 2)"},
        {"<i8", "()", 8, "int64", "()"},
    };
    for (const auto& c : casos) {
        gravar_npy_cru(p, c.descr, c.forma, std::string(c.bytes, '\0'));
        a = davu::carregar_npy(p);
        EXPECT_EQ(a.nome_tipo(), c.nome) << c.descr;
        EXPECT_EQ(a.texto_forma(), c.texto_forma) << c.descr;
        EXPECT_EQ(a.e_int64(), std::string(c.descr) == "<i8") << c.descr;
        EXPECT_TRUE(a.dados.empty()) << c.descr;  // data kept only for 1-D int64
    }
}

TEST(CompactadorNpy, ArquivosDanificadosFalham) {
    PastaTemp pasta("npy_danos");
    const std::string p = pasta / "a.npy";
    gravar_npy(p, {1, 2, 3});
    const std::string bom = ler_bytes(p);
    const std::vector<std::string> ruins = {
        "",
        "\x93NUMP",
        "\x93NUMPX" + bom.substr(6),
        bom.substr(0, 9),                     // cut in the header length
        bom.substr(0, 40),                    // cut in the header
        bom.substr(0, bom.size() - 1),        // data one byte short
    };
    for (size_t i = 0; i < ruins.size(); ++i) {
        gravar_bytes(p, ruins[i]);
        EXPECT_THROW(davu::carregar_npy(p), davu::Falha) << i;
    }
    // shapes far larger than the data
    for (const char* forma : {"(1000000000000000000,)", "(4294967296, 4294967296, 4294967296)", "(-1,)", "(3"}) {
        gravar_npy_cru(p, "<i8", forma, std::string(24, '\0'));
        EXPECT_THROW(davu::carregar_npy(p), davu::Falha) << forma;
    }
    EXPECT_THROW(davu::carregar_npy(pasta / "nao_existe.npy"), davu::Falha);
}
