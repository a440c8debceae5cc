// Compact tick base on a 30-million-tick synthetic market: compactor and
// reader throughput, bytes per tick, and the reader's time against the bare
// zstd decompression of the same two blocks, measured in the same run.
//
//   bench_compactar_base [ticks] [pasta]
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/apoio.h"
#include "comum/json.h"
#include "comum/memoria.h"
#include "comum/texto.h"
#include "validador/compactar_base.h"

namespace fs = std::filesystem;

using namespace davu::bench;

namespace {

void gravar_npy(const std::string& caminho, const std::vector<int64_t>& v) {
    std::string cab = "{'descr': '<i8', 'fortran_order': False, 'shape': (" + std::to_string(v.size()) + ",), }";
    // The 10-byte preamble, the text and its line feed must add up to a multiple of 64. For
    // 30000000 ticks the text has 64 characters: 10 + 64 + 1 = 75, 75 % 64 = 11, so 53 spaces are
    // added and the data starts at byte 128. The outer % 64 turns a padding of 64 into none.
    cab.append((64 - (10 + cab.size() + 1) % 64) % 64, ' ');
    cab += '\n';
    std::FILE* f = std::fopen(caminho.c_str(), "wb");
    // Magic, format version 1.0, then the header length as two bytes, low byte first: 118 is
    // written as 0x76, 0x00. The values follow in the machine's own byte order, which matches the
    // declared '<i8' only on a little-endian machine.
    const unsigned char pre[10] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0,
                                   static_cast<unsigned char>(cab.size() & 0xFF),
                                   static_cast<unsigned char>(cab.size() >> 8)};
    std::fwrite(pre, 1, 10, f);
    std::fwrite(cab.data(), 1, cab.size(), f);
    std::fwrite(v.data(), 8, v.size(), f);
    std::fclose(f);
}

std::string f1(double v) { return davu::texto_fixo(v, 1); }
std::string f2(double v) { return davu::texto_fixo(v, 2); }
std::string f3(double v) { return davu::texto_fixo(v, 3); }

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::stoull(argv[1]) : 30'000'000;
    const fs::path pasta = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "bench_compactar_base";
    fs::create_directories(pasta / "base");
    fs::create_directories(pasta / "saida");

    // 1-second ticks with rare gaps; prices a random walk of small steps.
    std::vector<int64_t> epochs(n), precos(n);
    std::mt19937_64 rng(2026);
    int64_t e = 1735689600, p = 123456789;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t r = rng();
        e += (r % 100000 == 0) ? 1 + static_cast<int64_t>((r >> 20) % 3600) : 1;
        p += static_cast<int64_t>((r >> 40) % 21) - 10;
        epochs[i] = e;
        precos[i] = p;
    }
    const std::string sym = "SINT";
    gravar_npy((pasta / "base" / (sym + "_epoch.npy")).string(), epochs);
    gravar_npy((pasta / "base" / (sym + "_preco.npy")).string(), precos);
    const double mticks = static_cast<double>(n) / 1e6;

    // Compactor: one market, the whole path (load, encode, digest, write, read back, compare).
    davu::ResultadoCompactacao res;
    const double t_comp = melhor_de(2, [&] {
        res = davu::compactar(sym, (pasta / "base").string(), (pasta / "saida").string(), davu::Json::object());
    });
    const double t_cod = melhor_de(2, [&] {
        auto a = davu::codificar(epochs);
        auto b = davu::codificar(precos);
        if (a.dados.empty() || b.dados.empty()) std::abort();
    });
    const std::string dvt = (pasta / "saida" / (sym + ".dvt")).string();
    if (!res.ok) {
        std::fprintf(stderr, "compactar falhou\n");
        return 1;
    }

    // The two blocks as they lie in the file.
    const auto [cab, ini] = davu::ler_cabecalho(dvt);
    std::string blocos;
    {
        std::FILE* f = std::fopen(dvt.c_str(), "rb");
        std::fseek(f, static_cast<long>(ini), SEEK_SET);
        blocos.resize(static_cast<size_t>(res.tam - ini));
        if (std::fread(blocos.data(), 1, blocos.size(), f) != blocos.size()) std::abort();
        std::fclose(f);
    }
    const auto be = static_cast<size_t>(cab["epoch"]["bytes"].get<int64_t>());
    const std::string_view q[2] = {std::string_view(blocos).substr(0, be), std::string_view(blocos).substr(be)};

    // Baseline: bare decompression of both frames into fresh buffers.
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    const double t_zstd = melhor_de(7, [&] {
        for (const auto& b : q) {
            const auto tam = ZSTD_getFrameContentSize(b.data(), b.size());
            std::unique_ptr<char[]> out(new char[tam]);
            if (ZSTD_decompressDCtx(dctx, out.get(), tam, b.data(), b.size()) != tam) std::abort();
        }
    });
    ZSTD_freeDCtx(dctx);

    // What any reader that returns two fresh series pays besides decompressing:
    // the system handing it 2 x n int64 of zeroed memory, here as the reader asks
    // for it (huge pages), touched once a page and never written otherwise.
    const double t_piso = melhor_de(7, [&] {
        for (int k = 0; k < 2; ++k) {
            std::vector<int64_t> a;
            a.reserve(n);
            davu::pedir_paginas_grandes(a.data(), 8 * n);
            volatile char* p = reinterpret_cast<volatile char*>(a.data());
            for (size_t i = 0; i < 8 * n; i += 4096) p[i] = 1;
        }
    });

    davu::SerieTicks s;
    const double t_ler = melhor_de(7, [&] { s = davu::ler_mercado(dvt); });
    if (s.epochs != epochs || s.precos != precos) {
        std::fprintf(stderr, "ler_mercado não devolveu a série original\n");
        return 1;
    }

    // The reader as a run over many markets uses it: the same reader and the
    // same arrays from file to file, so that nothing is faulted in after the first.
    davu::LeitorDvt leitor;
    davu::SerieTicks r;
    const double t_reuso = melhor_de(7, [&] {
        leitor.abrir(dvt);
        leitor.epochs(r.epochs);
        leitor.precos(r.precos);
    });
    if (r.epochs != epochs || r.precos != precos) {
        std::fprintf(stderr, "LeitorDvt não devolveu a série original\n");
        return 1;
    }

    const std::string linhas =
        "ticks:                 " + std::to_string(n) + "\n" +
        "arquivo .dvt:          " + std::to_string(res.tam) + " bytes (epoch " + cab["epoch"]["tipo"].get<std::string>() +
        " " + std::to_string(be) + " B, preço " + cab["preco"]["tipo"].get<std::string>() + " " +
        std::to_string(blocos.size() - be) + " B)\n" +
        "bytes por tick:        " + f3(static_cast<double>(res.tam) / static_cast<double>(n)) + "\n" +
        "compactar (NPY->.dvt, conferido): " + f2(t_comp) + " s, " + f1(mticks / t_comp) + " Mticks/s\n" +
        "codificar (2 séries):  " + f2(t_cod) + " s, " + f1(mticks / t_cod) + " Mticks/s\n" +
        "zstd puro (2 blocos):  " + f3(t_zstd * 1e3) + " ms\n" +
        "ler_mercado:           " + f3(t_ler * 1e3) + " ms, " + f1(mticks / t_ler) + " Mticks/s, " +
        f1(2.0 * 8.0 * static_cast<double>(n) / t_ler / 1048576.0) + " MB/s de saída\n" +
        "primeiro toque de 2 x n int64 novos: " + f3(t_piso * 1e3) + " ms\n" +
        "razão ler_mercado / zstd puro: " + f2(t_ler / t_zstd) + "\n" +
        "razão ler_mercado / (zstd puro + primeiro toque): " + f2(t_ler / (t_zstd + t_piso)) + "\n" +
        "leitor e arrays reusados: " + f3(t_reuso * 1e3) + " ms, " + f1(mticks / t_reuso) + " Mticks/s\n" +
        "razão leitor reusado / zstd puro: " + f2(t_reuso / t_zstd) + " (alvo <= 1.20)\n";
    std::fwrite(linhas.data(), 1, linhas.size(), stdout);
    fs::remove_all(pasta);
    return 0;
}
