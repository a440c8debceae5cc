// The compactor: one market from the unified NPY base to a verified ".dvt"
// file, and the command line that does every market and writes the manifest.
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "comum/arquivos.h"
#include "comum/datas.h"
#include "comum/erros.h"
#include "comum/programa.h"
#include "comum/texto.h"
#include "comum/unicode.h"
#include "validador/compactar_base.h"
#include "validador/erro_sistema.h"
#include "validador/npy.h"

namespace fs = std::filesystem;

namespace davu {

namespace {

constexpr double MB = 1048576.0;
constexpr double GB = 1073741824.0;
constexpr std::string_view FORMATO_DATA = "%Y-%m-%d %H:%M:%S";

void conferir_simbolo(const std::string& sym) {
    if (!simbolo_de_arquivo(sym)) throw ErroMensagem("símbolo inválido: '" + sym + "'");
}

// Decimal count for the header: null when the field is absent or null, otherwise the integer as
// given. A float such as 5.0 is refused, not rounded.
Json decimais_de(const Json& meta, const std::string& sym) {
    if (!meta.is_object()) throw ErroMensagem("metadados de " + sym + " não são um objeto");
    const auto it = meta.find("decimais");
    if (it == meta.end() || it->is_null()) return nullptr;
    // The JSON type also holds unsigned integers above INT64_MAX; they count as integers but do
    // not fit the int64_t that a series keeps its decimals in.
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)))
        throw ErroMensagem("decimais inválido: " + escrever_json(*it) + " (esperado inteiro ou null)");
    return *it;
}

// Modification time as seconds plus nanoseconds times 1e-9.
double mtime(const std::string& p) {
#ifdef _WIN32
    // 100-nanosecond ticks since 1601: whole seconds would drop the fraction.
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(caminho_utf8(p).c_str(), GetFileExInfoStandard, &a)) falha_arquivo(ENOENT, p);
    // The file time comes as two 32-bit halves; the high one is widened before the shift so that
    // its bits are not lost.
    const uint64_t t = uint64_t{a.ftLastWriteTime.dwHighDateTime} << 32 | a.ftLastWriteTime.dwLowDateTime;
    // Seconds and fraction are split while still integers. For t = 116444736015000000 the quotient
    // is 11644473601, so seg = 1; the remainder 5000000 is 500000000 ns, and the result is 1.5.
    const int64_t seg = static_cast<int64_t>(t / 10000000) - 11644473600;  // seconds 1601 -> 1970
    return static_cast<double>(seg) + static_cast<double>((t % 10000000) * 100) * 1e-9;
#else
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) falha_arquivo(errno, p);
    // A double near present-day epochs has steps of about 0.24 microseconds, so the last
    // nanosecond digits are rounded away.
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
#endif
}

uint64_t tamanho(const std::string& p) {
    std::error_code ec;
    const auto t = fs::file_size(caminho_utf8(p), ec);
    if (ec) falha_arquivo(ec.value(), p);
    return t;
}

size_t largura_texto(std::string_view s) {
    // code points, as the columns are counted
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. "razão" is 6 bytes but
        // counts 5, so a_direita puts 3 blanks before it in a column of 8.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string a_esquerda(std::string s, size_t w) {
    const size_t l = largura_texto(s);
    // Text as wide as the column or wider is returned whole: a long symbol pushes its line to the
    // right but is never cut.
    if (l < w) s.append(w - l, ' ');
    return s;
}

std::string a_direita(const std::string& s, size_t w) {
    const size_t l = largura_texto(s);
    return l < w ? std::string(w - l, ' ') + s : s;
}

// Console text is UTF-8: what has no UTF-8 form becomes "?".
void imprimir(std::FILE* out, const std::string& linha) {
    const std::string t = texto_para_saida(linha);
    std::fwrite(t.data(), 1, t.size(), out);
    std::fputc('\n', out);
}

// Takes the option and its value out of `args`, so that after both options are handled the
// arguments left over are read as market symbols.
std::optional<std::string> tirar_opcao(std::vector<std::string>& args, const std::string& nome) {
    const auto it = std::find(args.begin(), args.end(), nome);
    if (it == args.end()) return std::nullopt;
    if (it + 1 == args.end()) throw PedidoSaida(nome + " precisa de uma pasta depois");
    // Copied before the erase, which invalidates `it` and destroys the string it points to.
    std::string v = *(it + 1);
    args.erase(it, it + 2);
    return v;
}

}  // namespace

std::string saida_padrao() { return texto_caminho(pasta_do_programa() / "base_compacta"); }

ResultadoCompactacao compactar(const std::string& sym, const std::string& base,
                               const std::string& saida, const Json& meta) {
    // Must come before `sym` is joined to a path: a separator or ".." in it would lead the reads
    // and the write out of the two folders.
    conferir_simbolo(sym);

    const std::string fe = texto_caminho(caminho_utf8(base) / caminho_utf8(sym + "_epoch.npy"));
    const std::string fp = texto_caminho(caminho_utf8(base) / caminho_utf8(sym + "_preco.npy"));
    ArrayNpy ae = carregar_npy(fe);
    ArrayNpy ap = carregar_npy(fp);
    if (ae.forma != ap.forma)
        throw ErroMensagem("tamanhos diferentes: epoch " + ae.texto_forma() + " preço " +
                           ap.texto_forma());
    if (!ae.e_int64() || !ap.e_int64())
        throw ErroMensagem("tipo inesperado: " + ae.nome_tipo() + "/" + ap.nome_tipo() +
                           " (esperado int64)");
    // The shapes are already known to be equal, so checking the epoch array covers the price array
    // too.
    if (ae.forma.size() != 1)
        throw ErroMensagem("array com mais de uma dimensão: " + ae.texto_forma());
    // Worked out before the encoding, so that a refused count costs no compression and leaves any
    // earlier ".dvt" file untouched.
    const Json decimais = decimais_de(meta, sym);

    const std::vector<int64_t>& epochs = ae.dados;
    const std::vector<int64_t>& precos = ap.dados;
    // Each series becomes its first value plus compressed differences: 100, 101, 103 is stored as
    // 100 and the int8 steps 1, 2. An empty series gives an empty block.
    const BlocoCodificado be = codificar(epochs);
    const BlocoCodificado bp = codificar(precos);

    OrigemDvt origem;
    origem.epoch_mtime = mtime(fe);
    origem.preco_mtime = mtime(fp);
    // Whole file sizes, NPY headers included, so this is a little more than 16 bytes per tick.
    origem.bytes_originais = static_cast<int64_t>(tamanho(fe) + tamanho(fp));
    ResultadoCompactacao r;
    r.cab = cabecalho_dvt(sym, epochs, precos, decimais, be, bp, origem,
                          formatar_local(agora_epoch(), FORMATO_DATA));

    const std::string destino = texto_caminho(caminho_utf8(saida) / caminho_utf8(sym + ".dvt"));
    // The epoch block goes first: the reader takes it to start right after the header.
    gravar(destino, r.cab, {be.dados, bp.dados});

    const SerieTicks lido = ler_mercado(destino);
    // The values are compared first, and the digests are computed only when both series match.
    // From there on the digest tests check what the header recorded, since equal series have equal
    // digests.
    r.ok = epochs == lido.epochs && precos == lido.precos &&
           sha(lido.epochs) == r.cab["epoch"]["sha256_original"].get<std::string>() &&
           sha(lido.precos) == r.cab["preco"]["sha256_original"].get<std::string>();
    if (!r.ok) {
        std::error_code ec;
        // With an error code a failed removal does not throw, so the caller still gets ok = false
        // together with the header.
        fs::remove(caminho_utf8(destino), ec);
        r.tam = 0;
    } else {
        r.tam = tamanho(destino);
    }
    return r;
}

namespace {

// The unified base's table of contents; its "simbolos" is an object.
Json ler_indice(const std::string& base) {
    Json doc = ler_json(ler_arquivo(texto_caminho(caminho_utf8(base) / "base_unificada.json")));
    // Both checks let the callers look up and iterate "simbolos" as an object without testing it
    // again.
    if (!doc.is_object() || !doc.contains("simbolos"))
        throw Falha("base_unificada.json sem \"simbolos\"", TipoErro::valor);
    if (!doc["simbolos"].is_object())
        throw Falha("\"simbolos\" de base_unificada.json não é um objeto", TipoErro::valor);
    return doc;
}

void imprimir_cabecalho(std::FILE* out, const std::string& base, const std::string& saida) {
    imprimir(out, "base:  " + base);
    imprimir(out, "saída: " + saida);
    imprimir(out, "");
    imprimir(out, a_esquerda("mercado", 9) + a_direita("ticks", 13) + a_direita("original", 11) +
                      a_direita("compacto", 11) + a_direita("razão", 8) + "   conferência");
    std::fflush(out);
}

// Sizes of the markets compacted, original and compact.
struct Totais {
    // Added to only after compactar returns, so a market that ended in an exception counts in
    // neither sum.
    uint64_t original = 0, compacto = 0;
};

// One market compacted and its line of the table printed; its record of the
// manifest. A market that fails is listed with its error, and the run goes on.
Json compactar_mercado(const std::string& s, const Json& info, const std::string& base, const std::string& saida,
                       std::FILE* out, Totais& tot) {
    const double t0 = agora_segundos();
    ResultadoCompactacao r;
    try {
        // A market named on the command line but absent from the index gets an empty object: it is
        // still compacted, with null decimals.
        const auto it = info.find(s);
        r = compactar(s, base, saida, it != info.end() ? *it : Json::object());
    } catch (const std::exception& e) {
        imprimir(out, a_esquerda(s, 9) + " ERRO: " + e.what());
        std::fflush(out);
        // The record of an exception has just these three fields. imprimir_totais reads only "ok"
        // and "simbolo", which both forms of record carry; other readers of the manifest must test
        // "ok" before using the rest.
        Json reg = Json::object();
        reg["simbolo"] = s;
        reg["ok"] = false;
        reg["erro"] = e.what();
        return reg;
    }
    // The header is filled in even when the verification failed, so these fields can be read
    // whatever r.ok says.
    const auto orig = r.cab["origem"]["bytes_originais"].get<int64_t>();
    const int64_t n = r.cab["n"].get<int64_t>();
    tot.original += static_cast<uint64_t>(orig);
    tot.compacto += r.tam;
    // A discarded file has size 0, hence the guard against dividing by it; its ratio prints as
    // 0.0x.
    const double razao = r.tam ? static_cast<double>(orig) / static_cast<double>(r.tam) : 0.0;
    const std::string veredito =
        r.ok ? "IDÊNTICO (byte a byte + SHA-256)" : "FALHOU — arquivo descartado";
    // The widths follow the heading: 9 plus "MB" makes its 11, and 7 plus "x" makes its 8. Change
    // both together.
    imprimir(out, a_esquerda(s, 9) + a_direita(com_milhares(n, ','), 13) +
                      a_direita(texto_fixo(static_cast<double>(orig) / MB, 1), 9) + "MB" +
                      a_direita(texto_fixo(static_cast<double>(r.tam) / MB, 1), 9) + "MB" +
                      a_direita(texto_fixo(razao, 1), 7) + "x" + "   " + veredito + "  " +
                      texto_fixo(agora_segundos() - t0, 1) + "s");
    std::fflush(out);

    Json reg = Json::object();
    reg["simbolo"] = s;
    reg["ok"] = r.ok;
    reg["n"] = n;
    reg["bytes_original"] = orig;
    reg["bytes_compacto"] = static_cast<int64_t>(r.tam);
    reg["sha256_epoch"] = r.cab["epoch"]["sha256_original"];
    reg["sha256_preco"] = r.cab["preco"]["sha256_original"];
    reg["inicio"] = r.cab["inicio"];
    reg["fim"] = r.cab["fim"];
    return reg;
}

// The total line and the verdict over every market of the manifest.
void imprimir_totais(std::FILE* out, const Json& relatorio, const Totais& tot) {
    // Zero when no market passed, and then there is no ratio to divide out.
    if (tot.compacto != 0) {
        imprimir(out, "");
        imprimir(out, "TOTAL " + texto_fixo(static_cast<double>(tot.original) / GB, 2) + " GB -> " +
                          texto_fixo(static_cast<double>(tot.compacto) / GB, 2) + " GB (" +
                          texto_fixo(static_cast<double>(tot.original) / static_cast<double>(tot.compacto), 1) +
                          "x menor)");
    }
    std::string falhas;
    for (const auto& reg : relatorio)
        if (!reg["ok"].get<bool>()) {
            if (!falhas.empty()) falhas += ", ";
            falhas += reg["simbolo"].get<std::string>();
        }
    imprimir(out, falhas.empty() ? std::string("TODOS IDÊNTICOS AO ORIGINAL")
                                 : "ATENÇÃO, falharam: " + falhas);
    std::fflush(out);
}

}  // namespace

void executar_compactador(const std::vector<std::string>& argumentos, std::FILE* out) {
    std::vector<std::string> args = argumentos;
    const std::string base = tirar_opcao(args, "--base").value_or(std::string(BASE_PADRAO));
    const std::optional<std::string> saida_dada = tirar_opcao(args, "--saida");
    // saida_padrao is called only when no folder was given, which value_or would not allow, as it
    // evaluates its argument every time.
    const std::string saida = saida_dada ? *saida_dada : saida_padrao();

    {
        std::error_code ec;
        // A folder that already exists is not an error here.
        fs::create_directories(caminho_utf8(saida), ec);
        if (ec) falha_arquivo(ec.value(), saida);
    }
    const Json doc = ler_indice(base);
    // Refers into `doc`, which must stay alive and unchanged until the last market is done.
    const Json& info = doc["simbolos"];
    std::vector<std::string> syms = args;
    // Named markets run in the order given, and a name given twice runs twice; with none named,
    // the whole index runs in sorted order.
    if (syms.empty()) {
        for (const auto& [k, v] : info.items()) syms.push_back(k);
        std::sort(syms.begin(), syms.end());  // by character code (UTF-8 bytes)
    }

    imprimir_cabecalho(out, base, saida);
    Totais tot;
    Json relatorio = Json::array();
    for (const std::string& s : syms) relatorio.push_back(compactar_mercado(s, info, base, saida, out, tot));

    Json man = Json::object();
    man["gerado_em"] = formatar_local(agora_epoch(), FORMATO_DATA);
    man["base"] = base;
    // Holds the markets of this run alone: compacting one named market replaces a manifest that
    // listed them all.
    man["mercados"] = relatorio;
    // Written after the last market, failed ones included, and before the totals, so a write error
    // propagates without a verdict being printed.
    gravar_arquivo_atomico(texto_caminho(caminho_utf8(saida) / "manifesto.json"),
                           escrever_json_indentado(man));
    imprimir_totais(out, relatorio, tot);
}

}  // namespace davu
