// Delta codec, digest and the ".dvt" round trip.
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "comum/erros.h"
#include "comum/json.h"
#include "validador/compactar_base.h"

namespace fs = std::filesystem;
using davu::BlocoCodificado;
using davu::codificar;
using davu::decodificar;

namespace {

// The two ends of the int64 range, used to push a difference past 64 bits so that wraparound is
// exercised.
constexpr int64_t MIN64 = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX64 = std::numeric_limits<int64_t>::max();

// Unpacks a block to its raw difference bytes, so tests can pin the exact layout without depending
// on the compressed form. The output buffer is sized from the frame header, which is why both zstd
// size sentinels are checked before it is allocated.
std::string conteudo(const BlocoCodificado& b) {
    const auto tam = ZSTD_getFrameContentSize(b.dados.data(), b.dados.size());
    EXPECT_NE(tam, ZSTD_CONTENTSIZE_ERROR);
    EXPECT_NE(tam, ZSTD_CONTENTSIZE_UNKNOWN);
    std::string s(tam, '\0');
    EXPECT_EQ(ZSTD_decompress(s.data(), s.size(), b.dados.data(), b.dados.size()), tam);
    return s;
}

// The process id keeps parallel runs apart, and remove_all clears what an earlier run with the
// same id left behind. The caller deletes the folder when done.
fs::path pasta_temp(const std::string& nome) {
    auto p = fs::temp_directory_path() / ("dvt_" + nome + "_" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

}  // namespace

// The first value is stored apart and the block holds only the n-1 differences: 100, 101, 103
// becomes 100 plus the bytes 1 and 2.
TEST(DvtCodec, BlocosDeExemplo) {
    auto b = codificar(std::vector<int64_t>{100, 101, 103});
    EXPECT_EQ(b.primeiro, 100);
    EXPECT_EQ(b.tipo, "int8");
    EXPECT_EQ(conteudo(b), std::string("\x01\x02", 2));

    // A falling series gives negative differences: 3 - 5 = -2, which is 0xfe as a signed byte.
    b = codificar(std::vector<int64_t>{5, 3});
    EXPECT_EQ(b.primeiro, 5);
    EXPECT_EQ(b.tipo, "int8");
    EXPECT_EQ(conteudo(b), std::string("\xfe", 1));
}

// The type is the narrowest signed width that holds both the smallest and the largest difference.
// The rows sit on either side of each limit: 127 still fits int8, 128 needs int16.
TEST(DvtCodec, LarguraPelaMaiorDiferenca) {
    struct Caso { std::vector<int64_t> v; const char* tipo; };
    const Caso casos[] = {
        {{0, -128, -1}, "int8"},           // -128 and 127
        {{0, 128}, "int16"},
        {{0, -129}, "int16"},
        {{0, 32767, 0}, "int16"},
        {{0, 32768}, "int32"},
        {{0, -32769}, "int32"},
        {{0, 2147483647}, "int32"},
        {{0, -2147483648LL}, "int32"},
        {{0, 2147483648LL}, "int64"},
        {{0, -2147483649LL}, "int64"},
        {{MAX64, MIN64}, "int8"},          // wraps to +1
        {{MIN64, MAX64}, "int8"},          // wraps to -1
        {{0, MIN64}, "int64"},
        {{42}, "int8"},                    // no differences
    };
    for (const auto& c : casos) {
        const auto b = codificar(c.v);
        EXPECT_EQ(b.tipo, c.tipo) << c.v.back();
        // The count passed is the number of values, not of differences, so {42} is decoded with n
        // = 1 and an empty set of differences.
        EXPECT_EQ(decodificar(b.primeiro, b.tipo, b.dados, static_cast<int64_t>(c.v.size())), c.v)
            << c.tipo;
    }
    // The widths are little-endian two's complement.
    EXPECT_EQ(conteudo(codificar(std::vector<int64_t>{0, -129})), std::string("\x7f\xff", 2));
    // 32768 is 0x8000, so its four bytes start with a zero. The explicit length is needed because
    // a plain C string would end there.
    EXPECT_EQ(conteudo(codificar(std::vector<int64_t>{0, 32768})), std::string("\x00\x80\x00\x00", 4));
}

// With no first value to store, an empty series reports 0, int64 and no bytes at all, while a
// single value still produces a real frame.
TEST(DvtCodec, SerieVaziaEUnitaria) {
    const auto v = codificar(std::vector<int64_t>{});
    EXPECT_EQ(v.primeiro, 0);
    EXPECT_EQ(v.tipo, "int64");
    EXPECT_TRUE(v.dados.empty());
    // A count of zero returns an empty series before type or data are looked at, so neither has to
    // be valid here.
    EXPECT_TRUE(decodificar(0, "qualquer", "lixo", 0).empty());

    const auto u = codificar(std::vector<int64_t>{-7});
    EXPECT_FALSE(u.dados.empty());  // still a frame, with content size 0
    EXPECT_EQ(ZSTD_getFrameContentSize(u.dados.data(), u.dados.size()), 0u);
    EXPECT_EQ(decodificar(u.primeiro, u.tipo, u.dados, 1), std::vector<int64_t>{-7});
}

// Random walks whose step bound is picked per width: 100 fits int8, 30000 int16, 2000000000 int32,
// and MAX64 needs int64.
TEST(DvtCodec, SerieAleatoriaVoltaIgualEmTodasAsLarguras) {
    std::mt19937_64 rng(7);
    // The reader rebuilds a series in slices of 8192 values: one length inside a
    // slice, one across several with a short last slice.
    for (const size_t n : {size_t{5000}, size_t{3 * 8192 + 7}}) {
        for (int64_t passo : {int64_t{100}, int64_t{30000}, int64_t{2000000000}, MAX64}) {
            std::vector<int64_t> v(n);
            std::uniform_int_distribution<int64_t> d(-passo, passo);
            int64_t x = 0;
            // The sum is done in uint64_t because steps near MAX64 soon leave the int64 range, and
            // signed overflow would be undefined. The wrapped walk still has to come back equal,
            // since decoding wraps the same way.
            for (auto& e : v) e = x = static_cast<int64_t>(static_cast<uint64_t>(x) + static_cast<uint64_t>(d(rng)));
            const auto b = codificar(v);
            EXPECT_EQ(decodificar(b.primeiro, b.tipo, b.dados, static_cast<int64_t>(n)), v) << b.tipo << " " << n;
        }
    }
}

// The digest covers the values themselves, eight bytes each, not their differences or the
// compressed frame, so it does not depend on the width chosen.
TEST(DvtCodec, Sha256) {
    EXPECT_EQ(davu::sha({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // 8 zero bytes
    EXPECT_EQ(davu::sha(std::vector<int64_t>{0}),
              "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc");
    // little-endian layout: 1 is 01 00 00 00 00 00 00 00
    EXPECT_EQ(davu::sha(std::vector<int64_t>{1}),
              "7c9fa136d4413fa6173637e883b6998d32e1d675f88cddff9dcbcf331820f4b8");
}

// The valid block holds the differences 1, 2, 3, 4 as four int8 bytes, which matches n = 5 only.
// Each case spoils the data, the count or the type, and the decoder must throw instead of
// returning a shorter or longer series.
TEST(DvtCodec, BlocoDanificadoFalha) {
    const std::vector<int64_t> v{10, 11, 13, 16, 20};
    const auto b = codificar(v);
    struct Caso { std::string dados; int64_t n; std::string tipo; };
    const Caso casos[] = {
        {b.dados.substr(0, b.dados.size() - 1), 5, b.tipo},  // cut
        {b.dados.substr(0, 3), 5, b.tipo},                    // cut in the frame header
        {"", 5, b.tipo},                                      // empty instead of a frame
        {"not a zstd frame", 5, b.tipo},
        {b.dados + "x", 5, b.tipo},                           // trailing bytes
        {b.dados, 6, b.tipo},                                 // n too large
        {b.dados, 4, b.tipo},                                 // n too small
        {b.dados, 3, "int32"},                                // 4 bytes are one int32, not n-1 = 2
        {b.dados, 2, "int64"},                                // 4 bytes are no whole int64
        {b.dados, 5, "int24"},
        {b.dados, -1, b.tipo},
    };
    for (const auto& c : casos)
        EXPECT_THROW(decodificar(b.primeiro, c.tipo, c.dados, c.n), davu::Falha) << c.n << c.tipo;
}

// Two int8 differences with n = 3 would otherwise be a consistent block, so the missing content
// size is the only reason left for the decoder to refuse it.
TEST(DvtCodec, QuadroSemTamanhoDoConteudoFalha) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    // The flag has to be off: a single ZSTD_e_end call shows zstd the whole input, and it could
    // then record the size by itself.
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
    const std::string cru("\x01\x01", 2);
    std::string out(ZSTD_compressBound(2), '\0');
    // streaming without a pledged size leaves the size out of the header
    ZSTD_inBuffer in{cru.data(), cru.size(), 0};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    // A return of 0 means the frame is fully flushed. One call is enough because the buffer has
    // the size given by ZSTD_compressBound.
    ASSERT_EQ(ZSTD_compressStream2(c, &o, &in, ZSTD_e_end), 0u);
    ZSTD_freeCCtx(c);
    // Cuts the unused tail of the buffer. Left in place, those zeros would be trailing bytes and
    // could cause the failure for another reason.
    out.resize(o.pos);
    ASSERT_EQ(ZSTD_getFrameContentSize(out.data(), out.size()), ZSTD_CONTENTSIZE_UNKNOWN);
    EXPECT_THROW(decodificar(0, "int8", out, 3), davu::Falha);
}

TEST(DvtArquivo, GravaELeDeVolta) {
    const auto dir = pasta_temp("volta");
    const std::string p = (dir / "R_100.dvt").string();
    const std::vector<int64_t> ep{1700000000, 1700000001, 1700000002, 1700000010};
    // The last price is MIN64, so the final difference needs the full 64 bits in the file as well.
    const std::vector<int64_t> pr{123456, 123400, 124000, MIN64};
    davu::gravar_dvt(p, "R_100", ep, pr, 2);
    const auto s = davu::ler_mercado(p);
    EXPECT_EQ(s.epochs, ep);
    EXPECT_EQ(s.precos, pr);
    EXPECT_EQ(s.decimais, std::optional<int64_t>(2));

    // Writing to the same path again must replace the earlier file completely. Empty series and
    // absent decimals have to survive the trip as empty and nullopt, not as zeros.
    davu::gravar_dvt(p, "R_100", {}, {}, std::nullopt);
    const auto z = davu::ler_mercado(p);
    EXPECT_TRUE(z.epochs.empty());
    EXPECT_TRUE(z.precos.empty());
    EXPECT_FALSE(z.decimais);
    fs::remove_all(dir);
}
