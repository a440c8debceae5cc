// Delta codec of the ".dvt" blocks and the series digest.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_frameHeaderSize, to walk the block headers
#include <zstd.h>
#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "comum/erros.h"
#include "comum/memoria.h"
#include "validador/compactar_base.h"

// The digest and the stored differences are both taken from raw memory, so another byte order
// would change both.
static_assert(std::endian::native == std::endian::little,
              "the tick file stores little-endian integers as they lie in memory");

namespace davu {

namespace {

constexpr uint64_t BLOCO_ZSTD_MAX = 1u << 17;  // largest output of one zstd block

[[noreturn]] void falha_zstd(const std::string& msg) { throw Falha(msg, TipoErro::zstd); }

// Content size of a block that must be exactly one zstd frame with its size
// recorded, checked against what the frame's blocks can really produce, so a
// damaged header can never make us allocate more than the file could hold.
uint64_t conteudo_do_quadro(std::string_view dados) {
    const unsigned long long fcs = ZSTD_getFrameContentSize(dados.data(), dados.size());
    // Both special results are very large numbers, so they must be caught before fcs is used as a
    // size.
    if (fcs == ZSTD_CONTENTSIZE_ERROR) falha_zstd("bloco não é um quadro zstd válido");
    if (fcs == ZSTD_CONTENTSIZE_UNKNOWN) falha_zstd("quadro zstd sem o tamanho do conteúdo");
    const size_t tam = ZSTD_findFrameCompressedSize(dados.data(), dados.size());
    if (ZSTD_isError(tam)) falha_zstd(std::string("bloco zstd danificado: ") + ZSTD_getErrorName(tam));
    // Requires the frame to end exactly where the data ends, so a second frame or trailing bytes
    // are refused.
    if (tam != dados.size()) falha_zstd("bloco zstd com bytes após o quadro");

    const size_t cab = ZSTD_frameHeaderSize(dados.data(), dados.size());
    if (ZSTD_isError(cab)) falha_zstd(std::string("bloco zstd danificado: ") + ZSTD_getErrorName(cab));
    const auto* p = reinterpret_cast<const unsigned char*>(dados.data());
    uint64_t limite = 0;
    // Each block opens with a 3-byte little-endian header: bit 0 marks the last block, bits 1 and
    // 2 the type, the rest the size. Bytes 45 00 00 in hex give 69, which means last block, type 2
    // and size 8, so the walk moves on by 11 bytes.
    for (size_t i = cab;;) {
        if (i + 3 > tam) falha_zstd("bloco zstd cortado");
        const uint32_t h = p[i] | (uint32_t{p[i + 1]} << 8) | (uint32_t{p[i + 2]} << 16);
        const bool ultimo = h & 1;
        const uint32_t tipo = (h >> 1) & 3, tam_bloco = h >> 3;
        // No block regenerates more than the format's block maximum.
        if (tipo != 2 && tam_bloco > BLOCO_ZSTD_MAX) falha_zstd("bloco zstd danificado");
        // lido counts the bytes the block takes up in the data, while limite adds the most it can
        // produce. A run-length block stores one byte and repeats it tam_bloco times; a compressed
        // block does not state its output size here, so it counts as the full maximum.
        uint64_t lido;
        if (tipo == 0) { lido = tam_bloco; limite += tam_bloco; }         // raw
        else if (tipo == 1) { lido = 1; limite += tam_bloco; }            // RLE
        else if (tipo == 2) { lido = tam_bloco; limite += BLOCO_ZSTD_MAX; }  // compressed
        else falha_zstd("bloco zstd danificado");
        i += 3 + lido;
        if (ultimo) break;
    }
    // A frame with a single compressed block can declare at most 131072 bytes. A larger claim
    // stops here, before memory is reserved for it.
    if (fcs > limite) falha_zstd("quadro zstd declara mais conteúdo do que contém");
    return fcs;
}

// T must be wide enough for every difference, and dst needs room for size - 1 of them; codificar
// sees to both. The subtraction is unsigned because signed overflow is undefined; a wrapped
// difference wraps back when reconstruir adds it. memcpy avoids any need for dst to be aligned for
// T.
template <class T>
void narrow(std::span<const int64_t> arr, char* dst) {
    for (size_t i = 0; i + 1 < arr.size(); ++i) {
        const T d = static_cast<T>(static_cast<int64_t>(static_cast<uint64_t>(arr[i + 1]) -
                                                         static_cast<uint64_t>(arr[i])));
        std::memcpy(dst + i * sizeof(T), &d, sizeof(T));
    }
}

void descomprimir(std::string_view dados, void* destino, uint64_t tam) {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!ctx) throw Falha("sem memória para o descompressor zstd", TipoErro::zstd);
    const size_t r = ZSTD_decompressDCtx(ctx.get(), destino, tam, dados.data(), dados.size());
    if (ZSTD_isError(r)) falha_zstd(std::string("erro de descompressão zstd: ") + ZSTD_getErrorName(r));
    if (r != tam) falha_zstd("quadro zstd com conteúdo menor que o declarado");
}

// out[0 .. m) = acc + the running sums of the m narrow differences at `src`,
// wrapping. Four differences at a time: their partial sums do not wait for the
// running value, which takes one add per four.
template <class T>
uint64_t somar_diferencas(int64_t* __restrict out, const unsigned char* __restrict src, size_t m, uint64_t acc) {
    auto d = [src](size_t i) {
        T v;
        std::memcpy(&v, src + i * sizeof(T), sizeof(T));
        return static_cast<uint64_t>(static_cast<int64_t>(v));
    };
    size_t i = 0;
    for (; i + 4 <= m; i += 4) {
        const uint64_t d0 = d(i), d1 = d(i + 1), d2 = d(i + 2), d3 = d(i + 3);
        const uint64_t s01 = d0 + d1;
        const uint64_t o0 = acc + d0, o1 = acc + s01, o2 = o1 + d2, o3 = acc + (s01 + (d2 + d3));
        out[i] = static_cast<int64_t>(o0);
        out[i + 1] = static_cast<int64_t>(o1);
        out[i + 2] = static_cast<int64_t>(o2);
        out[i + 3] = static_cast<int64_t>(o3);
        acc = o3;
    }
    for (; i < m; ++i) {
        acc += d(i);
        out[i] = static_cast<int64_t>(acc);
    }
    return acc;
}

// Room for n values in `out`, emptied, with huge pages asked for when it grows.
void reservar_valores(std::vector<int64_t>& out, size_t n) {
    out.clear();
    try {
        if (out.capacity() < n) {
            std::vector<int64_t>().swap(out);
            out.reserve(n);
            pedir_paginas_grandes(out.data(), 8 * n);
        }
    } catch (const std::exception&) {  // bad_alloc, length_error
        throw Falha("série de " + std::to_string(n) + " ticks não cabe na memória", TipoErro::valor);
    }
}

// Room for `bytes` of narrow differences of a series of n values: `buffer`'s,
// or a fresh one kept in `proprias`.
unsigned char* reservar_estreitas(BufferBytes* buffer, std::unique_ptr<unsigned char[]>& proprias, uint64_t bytes,
                                  size_t n) {
    try {
        if (buffer) return reinterpret_cast<unsigned char*>(buffer->reservar(std::max<size_t>(1, bytes)));
        proprias.reset(new unsigned char[std::max<size_t>(1, bytes)]);
        pedir_paginas_grandes(proprias.get(), bytes);
        return proprias.get();
    } catch (const std::exception&) {  // bad_alloc, length_error
        throw Falha("série de " + std::to_string(n) + " ticks não cabe na memória", TipoErro::valor);
    }
}

// The m narrow differences at `estreitas` summed into `out` (which holds the
// first value) a slice at a time: the result grows by a slice that the sums
// overwrite while it is still in the cache, so no pass zero-fills the result's
// hundreds of megabytes before they are written.
template <class T>
void somar_em(std::vector<int64_t>& out, const unsigned char* estreitas, uint64_t m) {
    constexpr size_t FATIA = 8192;  // 64 KiB of results
    uint64_t acc = static_cast<uint64_t>(out.back());
    for (size_t i = 0; i < m; i += FATIA) {
        const size_t k = std::min<size_t>(FATIA, m - i);
        const size_t j = out.size();
        out.resize(j + k);
        acc = somar_diferencas<T>(out.data() + j, estreitas + i * sizeof(T), k, acc);
    }
}

void somar_largura(std::vector<int64_t>& out, const unsigned char* estreitas, size_t largura, uint64_t m) {
    switch (largura) {
        case 1: return somar_em<int8_t>(out, estreitas, m);
        case 2: return somar_em<int16_t>(out, estreitas, m);
        case 4: return somar_em<int32_t>(out, estreitas, m);
        default: return somar_em<int64_t>(out, estreitas, m);
    }
}

// The width of a block's differences and their count, checked against the
// frame and the series' n > 0 values.
struct FormaBloco {
    size_t largura;
    uint64_t m;
};
FormaBloco conferir_bloco(std::string_view tipo, std::string_view dados, int64_t n) {
    if (n < 0) throw Falha("contagem de ticks inválida: " + std::to_string(n), TipoErro::valor);
    const auto w = largura_tipo(tipo);
    if (!w) throw Falha("tipo de bloco desconhecido: " + std::string(tipo), TipoErro::valor);

    const uint64_t conteudo = conteudo_do_quadro(dados);
    if (conteudo % *w != 0)
        throw Falha("bloco com tamanho que não é múltiplo de " + std::to_string(*w) + " bytes",
                    TipoErro::valor);
    const uint64_t m = conteudo / *w;
    if (m != static_cast<uint64_t>(n) - 1)
        throw Falha("bloco com " + std::to_string(m) + " diferenças, esperado " +
                        std::to_string(n - 1), TipoErro::valor);
    return {*w, m};
}

}  // namespace

std::string sha(std::span<const int64_t> arr) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(arr.data(), arr.size() * sizeof(int64_t), md, &len, EVP_sha256(), nullptr) != 1)
        throw Falha("falha no SHA-256", TipoErro::sha);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string s(2 * len, '0');
    for (unsigned i = 0; i < len; ++i) {
        s[2 * i] = HEX[md[i] >> 4];
        s[2 * i + 1] = HEX[md[i] & 15];
    }
    return s;
}

BlocoCodificado codificar(std::span<const int64_t> arr) {
    BlocoCodificado b;
    if (arr.empty()) return b;

    int64_t lo = 0, hi = 0;
    if (arr.size() > 1) {
        lo = std::numeric_limits<int64_t>::max();
        hi = std::numeric_limits<int64_t>::min();
        for (size_t i = 0; i + 1 < arr.size(); ++i) {
            const auto d = static_cast<int64_t>(static_cast<uint64_t>(arr[i + 1]) -
                                                static_cast<uint64_t>(arr[i]));
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
    }
    auto cabe = [&](auto t) {
        using T = decltype(t);
        return lo >= std::numeric_limits<T>::min() && hi <= std::numeric_limits<T>::max();
    };
    size_t w;
    if (cabe(int8_t{})) { b.tipo = "int8"; w = 1; }
    else if (cabe(int16_t{})) { b.tipo = "int16"; w = 2; }
    else if (cabe(int32_t{})) { b.tipo = "int32"; w = 4; }
    else { b.tipo = "int64"; w = 8; }

    std::string cru((arr.size() - 1) * w, '\0');
    switch (w) {
        case 1: narrow<int8_t>(arr, cru.data()); break;
        case 2: narrow<int16_t>(arr, cru.data()); break;
        case 4: narrow<int32_t>(arr, cru.data()); break;
        default: narrow<int64_t>(arr, cru.data()); break;
    }

    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!ctx) throw Falha("sem memória para o compressor zstd", TipoErro::zstd);
    ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, NIVEL);
    ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_contentSizeFlag, 1);
    ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_checksumFlag, 0);
    const unsigned nucleos = std::max(1u, std::thread::hardware_concurrency());
    // Fails only in a library built without threads; the frame is valid either way.
    ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_nbWorkers, static_cast<int>(nucleos));

    b.dados.resize(ZSTD_compressBound(cru.size()));
    const size_t r = ZSTD_compress2(ctx.get(), b.dados.data(), b.dados.size(), cru.data(), cru.size());
    if (ZSTD_isError(r)) falha_zstd(std::string("erro de compressão zstd: ") + ZSTD_getErrorName(r));
    b.dados.resize(r);
    b.primeiro = arr[0];
    return b;
}

std::vector<int64_t> decodificar(int64_t primeiro, std::string_view tipo, std::string_view dados,
                                 int64_t n) {
    std::vector<int64_t> out;
    decodificar(primeiro, tipo, dados, n, out);
    return out;
}

char* BufferBytes::reservar(size_t n) {
    if (n > cap_) {
        // A quarter more than the last size, so that files of nearly the same
        // size do not each fault in a new buffer.
        const size_t c = cap_ ? std::max(n, cap_ + cap_ / 4) : n;
        p_.reset();
        cap_ = 0;
        p_.reset(new char[c]);
        pedir_paginas_grandes(p_.get(), c);
        cap_ = c;
    }
    return p_.get();
}

DiferencasDvt decodificar(int64_t primeiro, std::string_view tipo, std::string_view dados, int64_t n,
                          std::vector<int64_t>& out, BufferBytes* rascunho) {
    out.clear();
    if (n == 0) return {};
    const FormaBloco f = conferir_bloco(tipo, dados, n);
    const size_t nn = static_cast<size_t>(f.m) + 1;
    reservar_valores(out, nn);
    std::unique_ptr<unsigned char[]> proprias;
    unsigned char* estreitas = reservar_estreitas(rascunho, proprias, f.largura * f.m, nn);
    descomprimir(dados, estreitas, f.largura * f.m);
    out.push_back(primeiro);
    somar_largura(out, estreitas, f.largura, f.m);
    DiferencasDvt d;
    if (rascunho) {
        d.primeiro = primeiro;
        d.n = n;
        d.largura = f.largura;
        d.dados = estreitas;
    }
    return d;
}

int64_t DiferencasDvt::operator[](size_t i) const {
    const unsigned char* p = dados + i * largura;
    switch (largura) {
        case 1: return static_cast<int8_t>(*p);
        case 2: { int16_t v; std::memcpy(&v, p, 2); return v; }
        case 4: { int32_t v; std::memcpy(&v, p, 4); return v; }
        default: { int64_t v; std::memcpy(&v, p, 8); return v; }
    }
}

DiferencasDvt diferencas(int64_t primeiro, std::string_view tipo, std::string_view dados, int64_t n,
                         BufferBytes& buffer) {
    DiferencasDvt d;
    if (n == 0) return d;
    const FormaBloco f = conferir_bloco(tipo, dados, n);
    std::unique_ptr<unsigned char[]> nenhuma;
    unsigned char* estreitas = reservar_estreitas(&buffer, nenhuma, f.largura * f.m, static_cast<size_t>(n));
    descomprimir(dados, estreitas, f.largura * f.m);
    d.primeiro = primeiro;
    d.n = n;
    d.largura = f.largura;
    d.dados = estreitas;
    return d;
}

void valores_de(const DiferencasDvt& d, std::vector<int64_t>& out) {
    out.clear();
    if (d.n == 0) return;
    reservar_valores(out, static_cast<size_t>(d.n));
    out.push_back(d.primeiro);
    somar_largura(out, d.dados, d.largura, d.m());
}

}  // namespace davu
