#pragma once
// Compact tick base: the ".dvt" file of one market (codec, writer, reader)
// and the compactor that builds the base from the unified NPY base.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comum/json.h"
#include "validador/dvt_formato.h"

namespace davu {

// One market's ticks as stored: epochs (UTC seconds, ascending), prices as
// integers (quoted price times 10^decimais) and the decimal count (absent
// when the source gave none).
struct SerieTicks {
    std::vector<int64_t> epochs;
    std::vector<int64_t> precos;
    std::optional<int64_t> decimais;
};

// A market symbol names the base's files ("<sym>.dvt", "<sym>_epoch.npy"):
// it must be one plain file name. One rule on every platform, because a base
// is copied between machines: "/", "\\", ":" (a drive or a stream on
// Windows) and NUL are refused everywhere, and so are "", "." and "..".
inline bool simbolo_de_arquivo(std::string_view sym) {
    return !sym.empty() && sym != "." && sym != ".." &&
           sym.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// Bytes kept from one use to the next, never zero-filled: a reader that goes
// through many files faults its buffers in once.
class BufferBytes {
public:
    // At least n bytes; their contents are whatever the last use left.
    char* reservar(size_t n);

private:
    std::unique_ptr<char[]> p_;
    size_t cap_ = 0;
};

// ---- codec ---------------------------------------------------------------

// SHA-256 of the series as consecutive 8-byte little-endian integers,
// 64 lowercase hex digits.
std::string sha(std::span<const int64_t> arr);

struct BlocoCodificado {
    int64_t primeiro = 0;
    std::string tipo = "int64";
    std::string dados;  // the zstd frame; empty for an empty series
};

// First value, narrowest difference width and the compressed differences.
BlocoCodificado codificar(std::span<const int64_t> arr);

// A block's differences as stored, decompressed: m() narrow signed values of
// `largura` bytes at `dados`, the steps between the n values from `primeiro`.
struct DiferencasDvt {
    int64_t primeiro = 0;
    int64_t n = 0;  // values of the series; with 0 nothing else is set
    size_t largura = 8;
    const unsigned char* dados = nullptr;
    size_t m() const { return n > 0 ? static_cast<size_t>(n) - 1 : 0; }
    // Difference i, sign-extended.
    int64_t operator[](size_t i) const;
};

// Rebuilds n values from a block. Fails (Falha, kinds zstd / valor)
// on a damaged frame, a wrong width or a count other than n - 1.
std::vector<int64_t> decodificar(int64_t primeiro, std::string_view tipo,
                                 std::string_view dados, int64_t n);
// The same into `out`, whose capacity is reused (memory already faulted in);
// the narrow differences go through `rascunho` when one is given, and are
// then returned (valid while `rascunho` is not used again).
DiferencasDvt decodificar(int64_t primeiro, std::string_view tipo, std::string_view dados, int64_t n,
                          std::vector<int64_t>& out, BufferBytes* rascunho = nullptr);

// A block checked and its differences decompressed into `buffer`, with the
// failures of decodificar.
DiferencasDvt diferencas(int64_t primeiro, std::string_view tipo, std::string_view dados, int64_t n,
                         BufferBytes& buffer);
// The values of those differences into `out`, as decodificar gives them.
void valores_de(const DiferencasDvt& d, std::vector<int64_t>& out);

// ---- file ----------------------------------------------------------------

// Writes "DVT1", the header length, the header (ASCII JSON on one line) and
// the blocks in order. The file is replaced only by a complete new copy.
void gravar(const std::string& caminho, const Json& cab,
            const std::vector<std::string>& blocos);

struct CabecalhoDvt {
    Json cab;
    uint64_t ini = 0;  // offset of the epoch block: 8 + N
};

// Fails with "arquivo não é DVT1" on a wrong magic, Falha "ErroArquivo" when
// the file cannot be opened, Falha "ErroJson" on a bad header.
CabecalhoDvt ler_cabecalho(const std::string& caminho);

// Reads a whole ".dvt" file. Fails with Falha: the file error naming the path,
// "arquivo não é DVT1", or the JSON reader's / decompressor's error.
SerieTicks ler_mercado(const std::string& caminho);
// The same into `s`, reusing the capacity of its arrays.
void ler_mercado(const std::string& caminho, SerieTicks& s);

// The reader of ler_mercado a step at a time, for a caller that reads many
// files and wants one series before the other: abrir reads the header and both
// blocks (failing as ler_mercado does), then each series is decoded on request
// into an array of the caller's. The buffers are kept from file to file.
class LeitorDvt {
public:
    void abrir(const std::string& caminho);
    int64_t n() const { return n_; }
    std::optional<int64_t> decimais() const { return decimais_; }
    // Each series into `out`; its differences are returned, valid until the
    // next call.
    DiferencasDvt epochs(std::vector<int64_t>& out);
    DiferencasDvt precos(std::vector<int64_t>& out);
    // The differences alone, checked and decompressed into the reader's
    // buffer as epochs / precos would (valid until the next call), for a
    // caller that derives what it needs from them.
    DiferencasDvt diferencas_epochs();
    DiferencasDvt diferencas_precos();

private:
    struct Bloco {
        Json primeiro, tipo;
        uint64_t bytes = 0;
        std::string_view dados;
    };
    DiferencasDvt decodificar_bloco(const Bloco& b, std::vector<int64_t>& out);
    DiferencasDvt diferencas_bloco(const Bloco& b);

    int64_t n_ = 0;
    std::optional<int64_t> decimais_;
    Bloco e_, p_;
    BufferBytes blocos_, estreitas_;
};

// The validator's compact tick-base folder, fixed at the first call:
// DAVU_BASE when set and not empty, else "<folder of the executable>/validador/base_compacta".
const std::string& BASE();
// The same folder worked out from the environment as it is now (BASE() keeps the first answer).
std::string ler_base();
// The header of a market, members in the file's order.
struct OrigemDvt {
    double epoch_mtime = 0.0;
    double preco_mtime = 0.0;
    int64_t bytes_originais = 0;
};
Json cabecalho_dvt(const std::string& sym, std::span<const int64_t> epochs,
                   std::span<const int64_t> precos, const Json& decimais,
                   const BlocoCodificado& be, const BlocoCodificado& bp,
                   const OrigemDvt& origem, const std::string& gerado_em);

// Writes a complete ".dvt" file from in-memory series (for tools and tests):
// origin facts as if from two NPY files, "gerado_em" now.
void gravar_dvt(const std::string& caminho, const std::string& sym,
                const std::vector<int64_t>& epochs, const std::vector<int64_t>& precos,
                std::optional<int64_t> decimais);

// ---- compactor -----------------------------------------------------------

// Default source folder: the pattern analyser's unified base.
#ifdef _WIN32
inline constexpr std::string_view BASE_PADRAO = "C:\\ORVELA\\base_unificada";
#else
inline constexpr std::string_view BASE_PADRAO = "/opt/orvela/base_unificada";
#endif
// Default output folder: "base_compacta" beside the running program, absolute.
std::string saida_padrao();

struct ResultadoCompactacao {
    bool ok = false;
    Json cab;
    uint64_t tam = 0;  // size of the ".dvt" file when ok, else 0
};

// Compacts one market from `base` into `saida` and verifies the file read
// back; a file that differs is deleted (ok false). Fails with an error for
// unreadable sources or a refused symbol / decimal count.
ResultadoCompactacao compactar(const std::string& sym, const std::string& base,
                               const std::string& saida, const Json& meta);

// The compactor's command line (arguments after the program name). Prints the
// table to `out`, writes the files and manifesto.json. Errors outside one
// market propagate.
void executar_compactador(const std::vector<std::string>& args, std::FILE* out);

}  // namespace davu
