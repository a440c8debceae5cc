// The ".dvt" file: writer, header reader and series reader; where the
// validator's base of them lies.
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "comum/arquivos.h"
#include "comum/datas.h"
#include "comum/erros.h"
#include "comum/memoria.h"
#include "comum/programa.h"
#include "validador/compactar_base.h"
#include "validador/erro_sistema.h"

namespace davu {

// Clears errno first, so a failed open that sets no code is reported as EIO rather than with a
// stale one. When `nome` is given, errors name that path instead: gravar opens the ".tmp" but
// reports the target. The caller owns the returned stream.
std::FILE* abrir_arquivo(const std::string& caminho, const char* modo, const std::string* nome) {
    errno = 0;
    std::FILE* f = abrir_fluxo(caminho, modo);
    if (!f) falha_arquivo(errno ? errno : EIO, nome ? *nome : caminho);
    // fopen opens a folder for reading here; its first read would then look
    // like a damaged file instead of the open error.
    if (modo[0] == 'r') {
#ifdef _WIN32
        struct _stat64 st;
        const bool pasta = _fstat64(_fileno(f), &st) == 0 && (st.st_mode & _S_IFDIR);
#else
        struct stat st;
        const bool pasta = fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
#endif
        // Closed by hand because no holder owns the stream yet; throwing first would leak it.
        if (pasta) {
            std::fclose(f);
            falha_arquivo(EISDIR, nome ? *nome : caminho);
        }
    }
    return f;
}

// Asks the open stream rather than the path, so the size is that of the file being read even if
// the path is renamed over meanwhile. The read position does not move.
uint64_t tamanho_aberto(std::FILE* f, const std::string& caminho) {
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0) falha_arquivo(errno, caminho);
#else
    struct stat st;
    if (fstat(fileno(f), &st) != 0) falha_arquivo(errno, caminho);
#endif
    return static_cast<uint64_t>(st.st_size);
}

namespace {

// Reads up to `n` bytes at the current position (fewer at the end of file).
std::string ler_ate(std::FILE* f, uint64_t n, const std::string& caminho) {
    // Allocates all n bytes before reading, so the caller must first bound n by what the file
    // holds.
    std::string s(static_cast<size_t>(n), '\0');
    const size_t r = n ? std::fread(s.data(), 1, s.size(), f) : 0;
    // A short read alone is no error: the string shrinks to what came, and only a stream error
    // throws.
    if (r < s.size() && std::ferror(f)) falha_arquivo(EIO, caminho);
    s.resize(r);
    return s;
}

// The same into `dst`, which holds n bytes; returns how many were read.
uint64_t ler_em(std::FILE* f, char* dst, uint64_t n, const std::string& caminho) {
    const size_t r = n ? std::fread(dst, 1, static_cast<size_t>(n), f) : 0;
    if (r < n && std::ferror(f)) falha_arquivo(EIO, caminho);
    return r;
}

[[noreturn]] void falha_cab(const std::string& msg) { throw Falha(msg, TipoErro::valor); }

// The reference points into `o`, so it lasts only as long as that Json. `onde` names the object in
// the error message.
const Json& membro(const Json& o, const char* chave, const char* onde) {
    if (!o.is_object()) falha_cab(std::string("cabeçalho DVT1 inválido: ") + onde + " não é objeto");
    auto it = o.find(chave);
    if (it == o.end()) falha_cab(std::string("cabeçalho DVT1 sem \"") + chave + "\"");
    return *it;
}

// Unsigned values above the int64 maximum are refused before the conversion, which would wrap
// them: 2^63 would come out as -2^63. Floats are refused too, even whole ones such as 3.0.
int64_t inteiro(const Json& v, const char* chave) {
    if (!v.is_number_integer() ||
        (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())))
        falha_cab(std::string("cabeçalho DVT1: \"") + chave + "\" não é inteiro de 64 bits");
    return v.get<int64_t>();
}

// The pointers lead into the parsed header and die with it.
struct Descritor {
    const Json* primeiro;
    const Json* tipo;
    uint64_t bytes;
};

// Only "bytes" is checked here, and a negative one must stop before the cast, where -1 would
// become 2^64 - 1. The types of "primeiro" and "tipo" are checked when the block is decoded, so
// with n = 0 they are never looked at.
Descritor descritor(const Json& cab, const char* nome) {
    const Json& d = membro(cab, nome, "cabeçalho");
    Descritor r{&membro(d, "primeiro", nome), &membro(d, "tipo", nome), 0};
    const int64_t b = inteiro(membro(d, "bytes", nome), "bytes");
    if (b < 0) falha_cab("cabeçalho DVT1: \"bytes\" negativo");
    r.bytes = static_cast<uint64_t>(b);
    return r;
}

}  // namespace

// Layout: magic, header length, JSON text, then the blocks in the order given with no padding. A
// reader finds the second block only by adding the first one's "bytes", so `cab` must describe
// `blocos` exactly; nothing here checks that.
void gravar(const std::string& caminho, const Json& cab, const std::vector<std::string>& blocos) {
    const std::string texto = escrever_json(cab, Escape::ascii);
    if (texto.size() > std::numeric_limits<uint32_t>::max())
        throw Falha("cabeçalho DVT1 grande demais", TipoErro::valor);
    const auto n = static_cast<uint32_t>(texto.size());
    // Little-endian on every host: n = 300 is 0x012C and gives the bytes 44, 1, 0, 0.
    const unsigned char tam[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                  static_cast<unsigned char>(n >> 16),
                                  static_cast<unsigned char>(n >> 24)};

    // Written beside the target and renamed over it: an old file is replaced
    // only by a complete new one.
    const std::string temp = caminho + ".tmp";
    {
        ArquivoAberto a(abrir_arquivo(temp, "wb", &caminho));
        // The chain stops at the first failure, so no later write can overwrite the errno it left.
        bool ok = std::fwrite(MAGICO.data(), 1, MAGICO.size(), a.f) == MAGICO.size() &&
                  std::fwrite(tam, 1, 4, a.f) == 4 &&
                  std::fwrite(texto.data(), 1, texto.size(), a.f) == texto.size();
        for (const auto& b : blocos)
            ok = ok && (b.empty() || std::fwrite(b.data(), 1, b.size(), a.f) == b.size());
        // fflush hands the stdio buffer to the system, and fsync then asks for it to reach the
        // disk. Both must come before the rename, or a crash could leave the final name on
        // incomplete data.
        ok = ok && std::fflush(a.f) == 0;
#ifndef _WIN32
        ok = ok && fsync(fileno(a.f)) == 0;
#endif
        if (!ok) {
            // Saved first, because fclose and remove may change errno. The stream is closed before
            // the removal since Windows commonly refuses to delete an open file.
            const int e = errno ? errno : EIO;
            std::fclose(a.f);
            a.f = nullptr;
            std::error_code ec;
            std::filesystem::remove(caminho_utf8(temp), ec);
            falha_arquivo(e, caminho);
        }
        // The result matters because a write error may surface only at the close. a.f is cleared
        // so that the holder does not keep a closed stream.
        const int r = std::fclose(a.f);
        a.f = nullptr;
        if (r != 0) falha_arquivo(errno ? errno : EIO, caminho);
    }
    std::error_code ec;
    std::filesystem::rename(caminho_utf8(temp), caminho_utf8(caminho), ec);
    if (ec) {
        // Maps the platform's code to the generic errno-style value, and must run before remove
        // reuses `ec`.
        const int e = ec.default_error_condition().value();
        std::filesystem::remove(caminho_utf8(temp), ec);
        falha_arquivo(e, caminho);  // e.g. a folder in the way: "Is a directory"
    }
}

// Returns the parsed header and the offset of the first block. The offset comes from the declared
// length, not from how much text was actually read.
CabecalhoDvt ler_cabecalho(const std::string& caminho) {
    ArquivoAberto a(abrir_arquivo(caminho, "rb"));
    char magico[4];
    const size_t r = std::fread(magico, 1, 4, a.f);
    // A file shorter than four bytes gets the same error as a wrong magic.
    if (r != 4 || std::string_view(magico, 4) != MAGICO)
        throw Falha("arquivo não é DVT1", TipoErro::valor);
    unsigned char t[4];
    if (std::fread(t, 1, 4, a.f) != 4) falha_cab("cabeçalho DVT1 cortado");
    // The bytes are widened before shifting: as a plain int, a top byte of 128 or more would
    // overflow at << 24.
    const uint64_t n = t[0] | (uint64_t{t[1]} << 8) | (uint64_t{t[2]} << 16) | (uint64_t{t[3]} << 24);
    // A length past the end of the file reads what is there (the parse then fails):
    // never allocate what the file does not hold.
    const uint64_t tam = tamanho_aberto(a.f, caminho);
    // The test keeps the unsigned subtraction from wrapping when the file is no longer than the
    // prefix.
    const uint64_t resta = tam > TAM_PREFIXO_DVT ? tam - TAM_PREFIXO_DVT : 0;
    const std::string texto = ler_ate(a.f, std::min(n, resta), caminho);
    return {ler_json(texto), TAM_PREFIXO_DVT + n};
}

// Starts from empty vectors on each call; the overload below lets a caller reading many files
// reuse the capacity of its own.
SerieTicks ler_mercado(const std::string& caminho) {
    SerieTicks s;
    ler_mercado(caminho, s);
    return s;
}

// `s` is emptied before the file is opened, so a failed open never leaves the previous file's
// ticks in it. If the price block fails, epochs may already be filled.
void ler_mercado(const std::string& caminho, SerieTicks& s) {
    s.epochs.clear();
    s.precos.clear();
    s.decimais.reset();
    LeitorDvt l;
    l.abrir(caminho);
    l.epochs(s.epochs);
    l.precos(s.precos);
    s.decimais = l.decimais();
}

// Resets the reader first and sets its members again only after the last read, so a failure leaves
// n_ at 0 and the decoders return empty results. The block views point into blocos_, which the
// next call reuses: they do not outlive it.
void LeitorDvt::abrir(const std::string& caminho) {
    n_ = 0;
    decimais_.reset();
    e_ = {};
    p_ = {};
    auto [cab, ini] = ler_cabecalho(caminho);
    const int64_t n = inteiro(membro(cab, "n", "cabeçalho"), "n");
    if (n < 0) falha_cab("cabeçalho DVT1: \"n\" negativo");
    const Json& dec = membro(cab, "decimais", "cabeçalho");
    // Called only for its check; null is allowed and means that no decimals are known.
    if (!dec.is_null()) inteiro(dec, "decimais");
    const Descritor de = descritor(cab, "epoch");
    const Descritor dp = descritor(cab, "preco");
    // Copies the Json values, because `cab` is local and the descriptor pointers end with it.
    Bloco be{*de.primeiro, *de.tipo, de.bytes, {}}, bp{*dp.primeiro, *dp.tipo, dp.bytes, {}};

    // Both blocks in one buffer, read straight into it (no zero-fill first,
    // huge pages asked for, kept for the next file).
    {
        ArquivoAberto a(abrir_arquivo(caminho, "rb"));
        const uint64_t tam = tamanho_aberto(a.f, caminho);
        // Blocks are cut at the end of the file; a cut block then fails to decode.
        const uint64_t pos_e = std::min(ini, tam);
        // With tam = 1000, ini = 200 and blocks of 500 and 400 bytes, te = 500 and tp = 300:
        // epochs still decode, while the prices are 100 bytes short and throw. Each min also keeps
        // the next subtraction from wrapping.
        const uint64_t te = std::min(de.bytes, tam - pos_e);
        const uint64_t tp = std::min(dp.bytes, tam - pos_e - te);
        if (te + tp > 0) {
#ifdef _WIN32
            const int r = _fseeki64(a.f, static_cast<__int64>(pos_e), SEEK_SET);
#else
            const int r = fseeko(a.f, static_cast<off_t>(pos_e), SEEK_SET);
#endif
            if (r != 0) falha_arquivo(errno, caminho);
            char* buf = blocos_.reservar(static_cast<size_t>(te + tp));
            const uint64_t le = ler_em(a.f, buf, te, caminho);
            // After a short first block the position is not the start of the prices, so they are
            // not read at all.
            const uint64_t lp = le < te ? 0 : ler_em(a.f, buf + te, tp, caminho);
            be.dados = std::string_view(buf, le);
            bp.dados = std::string_view(buf + te, lp);
        }
    }
    n_ = n;
    if (!dec.is_null()) decimais_ = dec.get<int64_t>();
    e_ = std::move(be);
    p_ = std::move(bp);
}

// An empty series returns before the block is looked at. Otherwise the length check comes first,
// so a cut file is reported as such and not as a decompression error.
DiferencasDvt LeitorDvt::decodificar_bloco(const Bloco& b, std::vector<int64_t>& out) {
    out.clear();
    if (n_ == 0) return {};
    if (b.dados.size() < b.bytes) throw Falha("bloco DVT1 cortado: o arquivo acaba antes do fim", TipoErro::zstd);
    if (!b.tipo.is_string()) falha_cab("cabeçalho DVT1: \"tipo\" não é texto");
    return decodificar(inteiro(b.primeiro, "primeiro"), b.tipo.get_ref<const std::string&>(), b.dados, n_, out,
                       &estreitas_);
}

// Makes the same checks as decodificar_bloco but fills no output vector; the caller gets only the
// differences.
DiferencasDvt LeitorDvt::diferencas_bloco(const Bloco& b) {
    if (n_ == 0) return {};
    if (b.dados.size() < b.bytes) throw Falha("bloco DVT1 cortado: o arquivo acaba antes do fim", TipoErro::zstd);
    if (!b.tipo.is_string()) falha_cab("cabeçalho DVT1: \"tipo\" não é texto");
    return diferencas(inteiro(b.primeiro, "primeiro"), b.tipo.get_ref<const std::string&>(), b.dados, n_, estreitas_);
}

DiferencasDvt LeitorDvt::epochs(std::vector<int64_t>& out) { return decodificar_bloco(e_, out); }
DiferencasDvt LeitorDvt::precos(std::vector<int64_t>& out) { return decodificar_bloco(p_, out); }
DiferencasDvt LeitorDvt::diferencas_epochs() { return diferencas_bloco(e_); }
DiferencasDvt LeitorDvt::diferencas_precos() { return diferencas_bloco(p_); }

// "bytes" counts the encoded data, while "sha256_original" is taken over the unencoded values. "n"
// comes from epochs alone, so the caller must pass series of equal length.
Json cabecalho_dvt(const std::string& sym, std::span<const int64_t> epochs,
                   std::span<const int64_t> precos, const Json& decimais,
                   const BlocoCodificado& be, const BlocoCodificado& bp,
                   const OrigemDvt& origem, const std::string& gerado_em) {
    auto bloco = [](const BlocoCodificado& b, std::span<const int64_t> arr) {
        Json d = Json::object();
        d["primeiro"] = b.primeiro;
        d["tipo"] = b.tipo;
        d["bytes"] = static_cast<int64_t>(b.dados.size());
        d["sha256_original"] = sha(arr);
        return d;
    };
    const auto n = static_cast<int64_t>(epochs.size());
    Json cab = Json::object();
    cab["versao"] = VERSAO_DVT;
    cab["simbolo"] = sym;
    cab["n"] = n;
    cab["decimais"] = decimais;
    // front() and back() are undefined on an empty span, so an empty series stores null.
    cab["inicio"] = n ? Json(epochs.front()) : Json(nullptr);
    cab["fim"] = n ? Json(epochs.back()) : Json(nullptr);
    cab["epoch"] = bloco(be, epochs);
    cab["preco"] = bloco(bp, precos);
    Json o = Json::object();
    o["epoch_mtime"] = origem.epoch_mtime;
    o["preco_mtime"] = origem.preco_mtime;
    o["bytes_originais"] = origem.bytes_originais;
    cab["origem"] = std::move(o);
    cab["gerado_em"] = gerado_em;
    return cab;
}

void gravar_dvt(const std::string& caminho, const std::string& sym,
                const std::vector<int64_t>& epochs, const std::vector<int64_t>& precos,
                std::optional<int64_t> decimais) {
    if (epochs.size() != precos.size())
        throw Falha("gravar_dvt: séries de tamanhos diferentes", TipoErro::valor);
    const BlocoCodificado be = codificar(epochs);
    const BlocoCodificado bp = codificar(precos);
    // As if read from two NPY files with the usual 128-byte header.
    OrigemDvt origem;
    // Three ticks give 2 * (128 + 24) = 304.
    origem.bytes_originais = 2 * (128 + 8 * static_cast<int64_t>(epochs.size()));
    const Json dec = decimais ? Json(*decimais) : Json(nullptr);
    const Json cab = cabecalho_dvt(sym, epochs, precos, dec, be, bp, origem,
                                   formatar_local(agora_epoch(), "%Y-%m-%d %H:%M:%S"));
    // Epochs must come first: LeitorDvt::abrir expects them right after the header, followed by
    // the prices.
    gravar(caminho, cab, {be.dados, bp.dados});
}

// Resolved once, at the first call; later changes to the environment variable have no effect here.
const std::string& BASE() {
    static const std::string base = ler_base();
    return base;
}

// An empty variable counts as unset, and a set one is used exactly as written.
std::string ler_base() {
    if (auto v = ler_variavel("DAVU_BASE"); v && !v->empty()) return *v;
    return texto_caminho((pasta_do_programa() / "validador" / "base_compacta").lexically_normal());
}

}  // namespace davu
