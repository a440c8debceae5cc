// The compactor program end to end on a unified base made here: the ".dvt"
// bytes, manifesto.json, the printed table and the per-market errors.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <gtest/gtest.h>
#include <zstd.h>

#include <chrono>

#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "auxiliar_dvt.h"
#include "comum/json.h"
#include "comum/texto.h"
#include "comum/erros.h"
#include "validador/backtest/mercado.h"
#include "validador/compactar_base.h"
#include "tests/apoio/plataforma.h"
#include "tests/apoio/processo.h"

using namespace dvt_teste;
using davu::Json;

namespace {

// The two ends of the int64 range, used for series whose differences overflow.
constexpr int64_t MIN64 = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX64 = std::numeric_limits<int64_t>::max();
const std::string PROGRAMA = davu::teste::programa(DAVU_DIR_BUILD "/validador/compactar_base");
const std::string CABECA = "mercado          ticks   original   compacto   razão   conferência";

struct Execucao {
    int status;
    std::string saida, erro;
    // getline drops line ends, so blank lines inside the output stay as empty strings, but a final
    // newline adds no line and its absence goes unseen.
    std::vector<std::string> linhas() const {
        std::vector<std::string> r;
        std::istringstream in(saida);
        for (std::string l; std::getline(in, l);) r.push_back(l);
        return r;
    }
};

// The compactor with these arguments; its text with POSIX line ends.
Execucao rodar(const std::vector<std::string>& args) {
    std::vector<std::string> argv{PROGRAMA};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = davu::teste::executar(argv);
    return {r.status, davu::teste::sem_cr(r.saida), davu::teste::sem_cr(r.erro)};
}

// The expected series of one market, with equal lengths and one index per tick. It shares its name
// with the library's class, which the tests write as davu::Mercado.
struct Mercado {
    std::vector<int64_t> epochs, precos;
};

// Pads on the left. Width counts bytes, longer text comes back whole, and the comparison comes
// first because the unsigned subtraction would wrap.
std::string dir(const std::string& s, size_t w) {
    return std::string(w > s.size() ? w - s.size() : 0, ' ') + s;
}
std::string esq(const std::string& s, size_t w) {
    return s + std::string(w > s.size() ? w - s.size() : 0, ' ');
}

uint64_t tamanho(const std::string& p) { return std::filesystem::file_size(p); }

// Seconds plus nanoseconds times 1e-9, as the compactor records it.
double mtime(const std::string& p) { return davu::teste::mtime_de(p); }

// The error text's form of a path written with "/" (the system's own form, quoted).
std::string repr_nativo(const std::string& p) { return davu::texto_repr(davu::teste::caminho_nativo(p)); }

// Table line of a verified market, up to the elapsed time.
std::string linha_ok(const std::string& sym, const std::string& ticks, uint64_t orig, uint64_t tam) {
    // Sizes are in units of 1048576 bytes with one decimal, so the small files here print as 0.0:
    // R_50 has two sources of 4128 bytes, 8256 together. The ratio uses the exact byte counts, not
    // the rounded ones.
    return esq(sym, 9) + dir(ticks, 13) + dir(davu::texto_fixo(orig / 1048576.0, 1), 9) + "MB" +
           dir(davu::texto_fixo(tam / 1048576.0, 1), 9) + "MB" +
           dir(davu::texto_fixo(static_cast<double>(orig) / static_cast<double>(tam), 1), 7) + "x" +
           "   IDÊNTICO (byte a byte + SHA-256)";
}

// Builds a fresh base for each test, with five markets that compact and five symbols that must
// fail, each for a reason of its own. The map mercados holds just the good ones, so loops over it
// give the expected files and totals.
class CompactadorBase : public ::testing::Test {
protected:
    // Declared first because the next two members are built from it.
    PastaTemp pasta{"compactador"};
    std::string base = pasta / "base";
    std::string saida = pasta / "saida";
    std::map<std::string, Mercado> mercados;

    void SetUp() override {
        std::filesystem::create_directories(base);
        // The fixed seed gives the same prices on each run.
        std::mt19937_64 rng(11);
        Mercado hz;  // 1-second ticks, small random steps
        int64_t p = 1234567;
        for (int i = 0; i < 3000; ++i) {
            hz.epochs.push_back(1767225600 + i);
            // Steps lie between -20 and 20, so they fit in one signed byte.
            p += static_cast<int64_t>(rng() % 41) - 20;
            hz.precos.push_back(p);
        }
        Mercado r50;  // 2-second ticks with a one-hour gap: the epoch steps need int16
        for (int i = 0; i < 500; ++i) {
            // From i = 249 to 250 the epoch goes from +498 to +4100, a step of 3602: too large for
            // int8, within int16.
            r50.epochs.push_back(1767225600 + 2 * i + (i >= 250 ? 3600 : 0));
            // Prices stay within 1000 of 50000000. Since 7919 leaves 1916 when divided by 2001, a
            // step is +1916 or -85, and so these differences need int16 as well.
            r50.precos.push_back(50000000 + ((i * 7919) % 2001) - 1000);
        }
        // In WRAP the price differences wrap to 1 and 5, and the first epoch difference wraps to
        // MIN64. Adding them back modulo 2^64 must restore the series. VAZIO and UM cover series
        // with no difference to store.
        mercados = {
            {"1HZ10V", hz},
            {"R_50", r50},
            {"VAZIO", {}},
            {"UM", {{1700000000}, {-42}}},
            {"WRAP", {{MIN64, 0, MAX64}, {MAX64, MIN64, MIN64 + 5}}},  // differences wrap mod 2^64
        };
        for (const auto& [s, m] : mercados) {
            gravar_npy(base + "/" + s + "_epoch.npy", m.epochs);
            gravar_npy(base + "/" + s + "_preco.npy", m.precos);
        }
        // Ten epochs against nine prices: the types are right and just the lengths disagree.
        gravar_npy(base + "/TAM_epoch.npy", std::vector<int64_t>(10, 1));
        gravar_npy(base + "/TAM_preco.npy", std::vector<int64_t>(9, 1));
        // Equal lengths here, so the float64 prices are the one thing wrong.
        gravar_npy(base + "/FLOAT_epoch.npy", {1, 2, 3});
        gravar_npy_f64(base + "/FLOAT_preco.npy", {1.5, 2.5, 3.5});
        // Both arrays are good; the market fails through its "decimais", given as text in the
        // metadata below.
        gravar_npy(base + "/DEC_epoch.npy", {1, 2});
        gravar_npy(base + "/DEC_preco.npy", {1, 2});
        // Files a hostile symbol would reach outside the base.
        gravar_npy(pasta / "fora_epoch.npy", {1, 2});
        // The pair is a valid one, so the market has to fail for the form of its symbol and not
        // for its contents.
        gravar_npy(pasta / "fora_preco.npy", {1, 2});
        // The symbols are listed out of order so that the table shows the sorting. FALTA has an
        // entry here but no files, and WRAP has files but no "decimais".
        gravar_bytes(base + "/base_unificada.json", R"({"simbolos": {
            "R_50": {"decimais": 4, "nome": "Volatility 50"},
            "1HZ10V": {"decimais": 2},
            "VAZIO": {"decimais": 2},
            "UM": {"decimais": 3},
            "WRAP": {},
            "FALTA": {"decimais": 2},
            "TAM": {"decimais": 2},
            "FLOAT": {"decimais": 2},
            "DEC": {"decimais": "2"},
            "../fora": {"decimais": 2}
        }})");
    }

    std::string npy(const std::string& s, const char* tipo) const { return base + "/" + s + "_" + tipo + ".npy"; }
    // Counts whole source files, NPY headers included: UM has 128 + 8 bytes twice, 272 in total.
    uint64_t orig(const std::string& s) const { return tamanho(npy(s, "epoch")) + tamanho(npy(s, "preco")); }
};

}  // namespace

TEST_F(CompactadorBase, TabelaArquivosEManifesto) {
    const auto r = rodar({"--base", base, "--saida", saida});
    // Failed markets do not change the exit status; they show in the table, the last line and the
    // manifest.
    ASSERT_EQ(r.status, 0) << r.erro;
    const auto l = r.linhas();
    // Four lines of heading, ten markets, then a blank line, the total and the list of failures.
    ASSERT_EQ(l.size(), 4u + 10u + 3u) << r.saida;
    EXPECT_EQ(l[0], "base:  " + base);
    EXPECT_EQ(l[1], "saída: " + saida);
    EXPECT_EQ(l[2], "");
    EXPECT_EQ(l[3], CABECA);

    // Sorted by character code; errors keep their line and the run goes on.
    const std::regex tempo("  \\d+\\.\\ds");
    // Compares the line up to the elapsed time, which varies, and then checks just the form of
    // that time. The first check must be an ASSERT: on a line shorter than expected it leaves the
    // lambda before substr would throw.
    auto confere_ok = [&](size_t i, const std::string& s, const std::string& ticks) {
        const std::string esperado = linha_ok(s, ticks, orig(s), tamanho(saida + "/" + s + ".dvt"));
        ASSERT_EQ(l[i].substr(0, esperado.size()), esperado);
        EXPECT_TRUE(std::regex_match(l[i].substr(esperado.size()), tempo)) << l[i];
    };
    // "." sorts before digits and digits before capital letters, hence ../fora, then 1HZ10V, then
    // DEC.
    EXPECT_EQ(l[4].rfind("../fora   ERRO: ", 0), 0u) << l[4];
    confere_ok(5, "1HZ10V", "3,000");
    EXPECT_EQ(l[6].rfind("DEC       ERRO: ", 0), 0u) << l[6];
    // Both files are missing, and the message names the epoch one, so that is the one looked for
    // first.
    EXPECT_EQ(l[7], "FALTA     ERRO: [Errno 2] No such file or directory: " + repr_nativo(base + "/FALTA_epoch.npy"));
    EXPECT_EQ(l[8].rfind("FLOAT     ERRO: tipo inesperado: int64/float64 (esperado int64)", 0), 0u) << l[8];
    confere_ok(9, "R_50", "500");
    EXPECT_EQ(l[10], "TAM       ERRO: tamanhos diferentes: epoch (10,) preço (9,)");
    confere_ok(11, "UM", "1");
    confere_ok(12, "VAZIO", "0");
    confere_ok(13, "WRAP", "3");
    EXPECT_EQ(l[14], "");
    // The totals cover the markets that passed; the sources of failed ones are left out. Here
    // 57344 source bytes print as 0.00 GB.
    uint64_t tot_o = 0, tot_c = 0;
    for (const auto& [s, m] : mercados) {
        tot_o += orig(s);
        tot_c += tamanho(saida + "/" + s + ".dvt");
    }
    EXPECT_EQ(l[15], "TOTAL " + davu::texto_fixo(tot_o / 1073741824.0, 2) + " GB -> " +
                         davu::texto_fixo(tot_c / 1073741824.0, 2) + " GB (" +
                         davu::texto_fixo(static_cast<double>(tot_o) / static_cast<double>(tot_c), 1) +
                         "x menor)");
    EXPECT_EQ(l[16], "ATENÇÃO, falharam: ../fora, DEC, FALTA, FLOAT, TAM");
    // Checked on the raw text because the split into lines hides a missing final newline.
    EXPECT_TRUE(r.saida.ends_with("TAM\n"));

    // Every file reads back exactly; nothing written for failed markets or outside the folder.
    for (const auto& [s, m] : mercados) {
        const auto t = davu::ler_mercado(saida + "/" + s + ".dvt");
        EXPECT_EQ(t.epochs, m.epochs) << s;
        EXPECT_EQ(t.precos, m.precos) << s;
    }
    EXPECT_EQ(davu::ler_mercado(saida + "/R_50.dvt").decimais, std::optional<int64_t>(4));
    // Metadata without "decimais" is accepted and reads back as no value, not as zero.
    EXPECT_FALSE(davu::ler_mercado(saida + "/WRAP.dvt").decimais);
    for (const char* s : {"FALTA", "TAM", "FLOAT", "DEC"})
        EXPECT_FALSE(std::filesystem::exists(saida + "/" + s + ".dvt")) << s;
    // This is where saida + "/../fora.dvt" would land.
    EXPECT_FALSE(std::filesystem::exists(pasta / "fora.dvt"));

    // Manifest records in processing order.
    const Json man = davu::ler_json(ler_bytes(saida + "/manifesto.json"));
    ASSERT_EQ(man["mercados"].size(), 10u);
    EXPECT_EQ(man["base"], base);
    const Json& um = man["mercados"][7];
    // Comparing the written text also fixes the order of the keys. With a single tick, inicio and
    // fim are the same epoch.
    EXPECT_EQ(davu::escrever_json(um),
              R"({"simbolo": "UM", "ok": true, "n": 1, "bytes_original": )" + std::to_string(orig("UM")) +
                  R"(, "bytes_compacto": )" + std::to_string(tamanho(saida + "/UM.dvt")) +
                  R"(, "sha256_epoch": ")" + davu::sha(mercados["UM"].epochs) + R"(", "sha256_preco": ")" +
                  davu::sha(mercados["UM"].precos) + R"(", "inicio": 1700000000, "fim": 1700000000})");
    const Json& vazio = man["mercados"][8];
    // With no ticks there is no first or last epoch, so both are null, while the digest is still
    // filled in.
    EXPECT_EQ(vazio["n"], 0);
    EXPECT_TRUE(vazio["inicio"].is_null());
    EXPECT_TRUE(vazio["fim"].is_null());
    EXPECT_EQ(vazio["sha256_epoch"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(davu::escrever_json(man["mercados"][6]),
              R"j({"simbolo": "TAM", "ok": false, "erro": "tamanhos diferentes: epoch (10,) preço (9,)"})j");
}

TEST_F(CompactadorBase, BytesDoArquivoDvt) {
    // Naming symbols limits the run to them, and the status shows that the broken markets of the
    // base were left alone.
    ASSERT_EQ(rodar({"--base", base, "--saida", saida, "R_50", "VAZIO"}).status, 0);
    const std::regex data("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");
    for (const std::string s : {"R_50", "VAZIO"}) {
        const Mercado& m = mercados[s];
        const std::string b = ler_bytes(saida + "/" + s + ".dvt");
        ASSERT_EQ(b.substr(0, 4), "DVT1");
        // Layout: 4 bytes of magic, the header length n in 4 bytes, n bytes of JSON, the epoch
        // block and then the price block.
        const uint32_t n = u32le(b, 4);
        const std::string cab = b.substr(8, n);
        const Json j = davu::ler_json(cab);
        const int64_t e = j["epoch"]["bytes"].get<int64_t>(), p = j["preco"]["bytes"].get<int64_t>();
        // The creation time cannot be known in advance, so its form is checked and the value is
        // put back into the expected header.
        const std::string gerado = j["gerado_em"].get<std::string>();
        EXPECT_TRUE(std::regex_match(gerado, data)) << gerado;
        const bool vazio = m.epochs.empty();
        const std::string ini = vazio ? "null" : std::to_string(m.epochs.front());
        const std::string fim = vazio ? "null" : std::to_string(m.epochs.back());
        // For an empty series inicio and fim are null, yet each "primeiro" is 0 and the type stays
        // int64. R_50 gets int16 twice, for its steps of 3602 and 1916.
        const std::string esperado =
            R"({"versao": 1, "simbolo": ")" + s + R"(", "n": )" + std::to_string(m.epochs.size()) +
            R"(, "decimais": )" + (vazio ? "2" : "4") + R"(, "inicio": )" + ini + R"(, "fim": )" + fim +
            R"(, "epoch": {"primeiro": )" + (vazio ? "0" : ini) + R"(, "tipo": ")" + (vazio ? "int64" : "int16") +
            R"(", "bytes": )" + std::to_string(e) + R"(, "sha256_original": ")" + davu::sha(m.epochs) +
            R"("}, "preco": {"primeiro": )" + (vazio ? "0" : std::to_string(m.precos.front())) +
            R"(, "tipo": ")" + (vazio ? "int64" : "int16") + R"(", "bytes": )" + std::to_string(p) +
            R"(, "sha256_original": ")" + davu::sha(m.precos) + R"("}, "origem": {"epoch_mtime": )" +
            davu::json_float(mtime(npy(s, "epoch"))) + R"(, "preco_mtime": )" +
            davu::json_float(mtime(npy(s, "preco"))) + R"(, "bytes_originais": )" + std::to_string(orig(s)) +
            R"(}, "gerado_em": ")" + gerado + R"("})";
        EXPECT_EQ(cab, esperado);
        // The block sizes come from the header, so this shows that they account for the whole file
        // before they are used to cut it.
        ASSERT_EQ(b.size(), 8 + n + e + p) << s;
        // An empty series stores no bytes at all, not even an empty frame, so there is nothing to
        // decode.
        if (vazio) {
            EXPECT_EQ(e, 0);
            EXPECT_EQ(p, 0);
            continue;
        }
        // Each block: one frame with its content size, no checksum, no dictionary,
        // holding the little-endian int16 differences.
        size_t pos = 8 + n;
        for (const auto* serie : {&m.epochs, &m.precos}) {
            // Comparing addresses tells which series this is, and so which length from the header
            // applies.
            const size_t tam = serie == &m.epochs ? e : p;
            const std::string q = b.substr(pos, tam);
            pos += tam;
            ZSTD_frameHeader fh;
            // Zero means the header was parsed; a positive result would mean that more input is
            // needed.
            ASSERT_EQ(ZSTD_getFrameHeader(&fh, q.data(), q.size()), 0u);
            // The first value is in the JSON header, so 500 ticks leave 499 differences, or 998
            // bytes.
            EXPECT_EQ(fh.frameContentSize, 2 * (serie->size() - 1));
            EXPECT_EQ(fh.checksumFlag, 0u);
            EXPECT_EQ(fh.dictID, 0u);
            // The frame must end where the block ends, with no second frame or stray bytes behind
            // it.
            EXPECT_EQ(ZSTD_findFrameCompressedSize(q.data(), q.size()), q.size());
            std::string c(fh.frameContentSize, '\0');
            ASSERT_EQ(ZSTD_decompress(c.data(), c.size(), q.data(), q.size()), c.size());
            for (size_t i = 0; i + 1 < serie->size(); ++i) {
                // Written as i + 1 < size because size() - 1 would wrap on an empty series. The
                // step 3602 is 0x0E12, stored as the bytes 0x12 and 0x0E.
                const auto d = static_cast<int16_t>((*serie)[i + 1] - (*serie)[i]);
                const auto lido = static_cast<int16_t>(static_cast<uint8_t>(c[2 * i]) |
                                                       static_cast<uint8_t>(c[2 * i + 1]) << 8);
                ASSERT_EQ(lido, d) << s << " " << i;
            }
        }
    }
}

TEST_F(CompactadorBase, ManifestoDeUmaExecucaoComSimbolos) {
    // An earlier run leaves its files; the manifest lists this run only,
    // a symbol missing from "simbolos" gets decimais null, options go anywhere.
    ASSERT_EQ(rodar({"--base", base, "--saida", saida, "1HZ10V"}).status, 0);
    // These files exist in the folder but have no entry in the base's JSON, so EXTRA can be
    // reached just by naming it.
    gravar_npy(base + "/EXTRA_epoch.npy", {5, 6});
    gravar_npy(base + "/EXTRA_preco.npy", {7, 8});
    // Symbols given by hand keep their order and are not sorted or merged: UM comes twice, is
    // compacted twice and gets two records.
    const auto r = rodar({"UM", "--saida", saida, "FALTA", "--base", base, "EXTRA", "UM"});
    ASSERT_EQ(r.status, 0) << r.erro;
    EXPECT_TRUE(std::filesystem::exists(saida + "/1HZ10V.dvt"));
    EXPECT_EQ(r.linhas().back(), "ATENÇÃO, falharam: FALTA");
    EXPECT_FALSE(davu::ler_mercado(saida + "/EXTRA.dvt").decimais);

    const std::string texto = ler_bytes(saida + "/manifesto.json");
    // Kept in a variable because the match results point into this string and are used further
    // down.
    const std::string linhas = davu::teste::sem_cr(texto);
    std::smatch g;
    ASSERT_TRUE(std::regex_search(linhas, g, std::regex("^\\{\n \"gerado_em\": \"([-0-9: ]{19})\",\n")));
    // Builds the expected text of one good record, one more blank of indent per level. The text
    // dec_fim goes in as the value of "fim", the last epoch: 6 for EXTRA.
    auto registro = [&](const std::string& s, const std::string& dec_fim) {
        const Mercado m = s == "UM" ? mercados["UM"] : Mercado{{5, 6}, {7, 8}};
        return "  {\n   \"simbolo\": \"" + s + "\",\n   \"ok\": true,\n   \"n\": " + std::to_string(m.epochs.size()) +
               ",\n   \"bytes_original\": " + std::to_string(orig(s)) + ",\n   \"bytes_compacto\": " +
               std::to_string(tamanho(saida + "/" + s + ".dvt")) + ",\n   \"sha256_epoch\": \"" + davu::sha(m.epochs) +
               "\",\n   \"sha256_preco\": \"" + davu::sha(m.precos) + "\",\n   \"inicio\": " +
               std::to_string(m.epochs.front()) + ",\n   \"fim\": " + dec_fim + "\n  }";
    };
    const std::string esperado =
        "{\n \"gerado_em\": \"" + g[1].str() + "\",\n \"base\": " + davu::escrever_json(Json(base)) +
        ",\n \"mercados\": [\n" + registro("UM", "1700000000") +
        ",\n  {\n   \"simbolo\": \"FALTA\",\n   \"ok\": false,\n   \"erro\": " +
        davu::escrever_json(Json("[Errno 2] No such file or directory: " + repr_nativo(base + "/FALTA_epoch.npy"))) +
        "\n  },\n" + registro("EXTRA", "6") + ",\n" + registro("UM", "1700000000") + "\n ]\n}";
    // The raw bytes are compared, with the platform's own line ends and no newline after the
    // closing brace.
    EXPECT_EQ(texto, davu::teste::com_fim_de_linha(esperado));
}

// Calls the library function directly, so the metadata can take forms that the shared JSON file
// does not hold.
TEST_F(CompactadorBase, ErroDoMercadoNaOrdemDosPassos) {
    // The sources are read and checked before the metadata is looked at, so a
    // missing or mismatched file shows its own error whatever "decimais" holds.
    std::filesystem::create_directories(base + "/PASTA_epoch.npy");
    gravar_npy(base + "/PASTA_preco.npy", {1, 2});
    struct Caso { std::string sym; Json meta; std::string erro; };
    // FALTA, TAM and FLOAT come with bad metadata and must still report their files. DEC has good
    // files, so its cases reach the metadata check, where 2.0 is refused although it is a whole
    // number.
    const Caso casos[] = {
        {"FALTA", {{"decimais", "2"}}, "[Errno 2] No such file or directory: " + repr_nativo(base + "/FALTA_epoch.npy")},
        {"PASTA", {{"decimais", 2}}, davu::teste::ERRO_PASTA + ": " + repr_nativo(base + "/PASTA_epoch.npy")},
        {"TAM", {{"decimais", 1.5}}, "tamanhos diferentes: epoch (10,) preço (9,)"},
        {"FLOAT", Json(7), "tipo inesperado: int64/float64 (esperado int64)"},
        {"DEC", {{"decimais", "2"}}, "decimais inválido: \"2\" (esperado inteiro ou null)"},
        {"DEC", {{"decimais", 2.0}}, "decimais inválido: 2.0 (esperado inteiro ou null)"},
        {"DEC", {{"decimais", true}}, "decimais inválido: true (esperado inteiro ou null)"},
        {"DEC", Json(7), "metadados de DEC não são um objeto"},
    };
    // compactar is called without the program here, so the test makes the output folder itself.
    std::filesystem::create_directories(saida);
    for (const auto& c : casos) {
        try {
            davu::compactar(c.sym, base, saida, c.meta);
            // Reached just when nothing was thrown. It records the failure and lets the loop go on
            // to the remaining cases.
            ADD_FAILURE() << c.sym;
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.erro) << c.sym;
        }
        EXPECT_FALSE(std::filesystem::exists(saida + "/" + c.sym + ".dvt")) << c.sym;
    }
}

// The compactor and the tick series share one rule: a name the series would
// refuse to read is never written ("a:b" is a plain file on Linux, but not on
// the Windows PC the base is copied to).
TEST_F(CompactadorBase, SimbolosQueNaoSaoUmNomeDeArquivo) {
    std::filesystem::create_directories(saida);
#if DAVU_NOMES_COM_DOIS_PONTOS  // refused even when such files are there
    // With sources and a finished file in place, a refusal can come from the name alone and not
    // from something missing.
    gravar_npy(base + "/a:b_epoch.npy", {1, 3});
    gravar_npy(base + "/a:b_preco.npy", {1, 2});
    davu::gravar_dvt(saida + "/a:b.dvt", "a:b", {1, 3}, {1, 2}, 0);
#endif
    // The length 6 keeps the zero byte and the "x" after it; built from a plain literal, the
    // string would end as "R_10".
    for (const std::string& sym :
         {std::string("a:b"), std::string("../fora"), std::string(".."), std::string("."), std::string(""),
          std::string("sub/x"), std::string("sub\\x"), std::string("R_10\0x", 6)}) {
        try {
            davu::compactar(sym, base, saida, Json{{"decimais", 0}});
            ADD_FAILURE() << sym;
        } catch (const davu::ErroMensagem& e) {
            // Symbols such as "sub/x" have no files, so getting this message and not a
            // missing-file error shows that the name is judged first.
            EXPECT_EQ(e.mensagem().rfind("símbolo inválido: '", 0), 0u) << e.mensagem();
        }
        EXPECT_THROW(davu::Mercado(sym, saida), davu::Falha) << sym;
    }
    // The counterpart: an ordinary name is written and then opened with its two ticks, so the
    // refusals above are not caused by the folder or the data.
    davu::gravar_dvt(saida + "/a_b.dvt", "a_b", {1, 3}, {1, 2}, 0);
    EXPECT_EQ(davu::Mercado("a_b", saida).T, 2);
}

TEST_F(CompactadorBase, BaseVaziaEErrosDaLinhaDeComando) {
    const std::string vazia = pasta / "vazia";
    std::filesystem::create_directories(vazia);
    gravar_bytes(vazia + "/base_unificada.json", R"({"simbolos": {}})");
    // The output folder is two levels deep and does not exist yet, so the program has to create
    // both.
    auto r = rodar({"--saida", saida + "/nova/funda", "--base", vazia});
    ASSERT_EQ(r.status, 0) << r.erro;
    // With no markets the total line is left out, and the closing message is the one for a run
    // without failures.
    EXPECT_EQ(r.saida, "base:  " + vazia + "\nsaída: " + saida + "/nova/funda\n\n" + CABECA +
                           "\nTODOS IDÊNTICOS AO ORIGINAL\n");
    const std::string man = davu::teste::sem_cr(ler_bytes(saida + "/nova/funda/manifesto.json"));
    // The part with the changing time is 39 characters long: 17 up to the opening quote, 19 of
    // date and 3 for the quote, comma and newline.
    EXPECT_TRUE(std::regex_match(man.substr(0, 39), std::regex("\\{\n \"gerado_em\": \"[-0-9: ]{19}\",\n"))) << man;
    // The min keeps substr from throwing when the manifest is shorter than expected, so the check
    // fails with its text shown.
    EXPECT_EQ(man.substr(std::min<size_t>(39, man.size())),
              " \"base\": " + davu::escrever_json(Json(vazia)) + ",\n \"mercados\": []\n}")
        << man;

    // Failures outside one market stop the run with a non-zero status.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--base", base, "--saida"}, {"--saida", saida, "--base"}, {"--base", pasta / "nada", "--saida", saida}}) {
        r = rodar(args);
        EXPECT_NE(r.status, 0) << args[0];
        // Empty output means that the run stopped before printing even the heading.
        EXPECT_EQ(r.saida, "") << args[0];
        EXPECT_NE(r.erro, "") << args[0];
    }
    // Valid JSON, but without "simbolos": the run must fail and not treat it as an empty base.
    gravar_bytes(vazia + "/base_unificada.json", R"({"mercados": {}})");
    EXPECT_NE(rodar({"--base", vazia, "--saida", saida}).status, 0);

    // "--base" given twice: the second one and its value are symbols.
    r = rodar({"--base", base, "--saida", saida, "UM", "--base", "X"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.linhas().back(), "ATENÇÃO, falharam: --base, X");
}

#if DAVU_TESTES_COM_PYTHON
// Checks the reader against files from numpy itself, since the other tests use the header written
// by hand in the helper.
TEST(CompactadorNumpy, LeOQueONumpyGrava) {
    PastaTemp pasta("numpy");
    const std::string base = pasta / "base", saida = pasta / "saida";
    // OK is a good pair; T has int32 epochs and float64 prices; D2 has the right type but two
    // dimensions, which must be refused.
    const std::string py =
        "import numpy as np, json, sys\n"
        "b = sys.argv[1]\n"
        "np.save(b + '/OK_epoch.npy', np.arange(1700000000, 1700000100, dtype='<i8'))\n"
        "np.save(b + '/OK_preco.npy', np.arange(100, dtype='<i8') * -3)\n"
        "np.save(b + '/T_epoch.npy', np.arange(5, dtype='<i4'))\n"
        "np.save(b + '/T_preco.npy', np.arange(5, dtype='<f8'))\n"
        "np.save(b + '/D2_epoch.npy', np.zeros((3, 2), dtype='<i8'))\n"
        "np.save(b + '/D2_preco.npy', np.zeros((3, 2), dtype='<i8'))\n"
        "json.dump({'simbolos': {'OK': {'decimais': 2}, 'T': {}, 'D2': {}}}, open(b + '/base_unificada.json', 'w'))\n";
    std::filesystem::create_directories(base);
    gravar_bytes(pasta / "gerar.py", py);
    // numpy comes with the install script: without it the test fails, it does not skip.
    const auto gerou = davu::teste::executar({"/usr/bin/python3", pasta / "gerar.py", base});
    ASSERT_EQ(gerou.status, 0) << "/usr/bin/python3 com numpy: " << gerou.erro;
    const auto r = rodar({"--base", base, "--saida", saida});
    ASSERT_EQ(r.status, 0) << r.erro;
    const auto l = r.linhas();
    // Four heading lines, three markets and three closing lines.
    ASSERT_EQ(l.size(), 10u) << r.saida;
    EXPECT_EQ(l[4].rfind("D2        ERRO: ", 0), 0u) << l[4];
    EXPECT_EQ(l[5].rfind("OK                 100      0.0MB      0.0MB", 0), 0u) << l[5];
    EXPECT_EQ(l[6], "T         ERRO: tipo inesperado: int32/float64 (esperado int64)");
    EXPECT_EQ(l[9], "ATENÇÃO, falharam: D2, T");
    const auto s = davu::ler_mercado(saida + "/OK.dvt");
    ASSERT_EQ(s.epochs.size(), 100u);
    // arange leaves out its end, so the last epoch is 1700000099 and the last price is 99 * -3 =
    // -297.
    EXPECT_EQ(s.epochs[99], 1700000099);
    EXPECT_EQ(s.precos[99], -297);
}
#endif
