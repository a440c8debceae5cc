// NPY reader: magic, version, header length, a Python dict literal with
// 'descr', 'fortran_order' and 'shape', then the raw elements.
#include "validador/npy.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "comum/erros.h"
#include "validador/erro_sistema.h"

namespace davu {

namespace {

// Loads an NPY array by walking the file from front to back: signature, version, header length,
// header dict, then the elements. carregar_npy bounds each declared size by the real file size
// before allocating for it, and LeitorDict turns the header text into the fields of an ArrayNpy.
// The remaining ArrayNpy methods derive their answers from those fields, and carregar_npy itself
// uses e_int64 to decide whether to load elements. Malformed content ends in the exception thrown
// here, which carries the file path.
[[noreturn]] void falha_npy(const std::string& caminho, const std::string& msg) {
    throw Falha("arquivo NPY inválido (" + msg + "): '" + caminho + "'", TipoErro::npy);
}

// Just enough of Python's literal syntax for the NPY header dict.
class LeitorDict {
public:
    // Both the text and the path are borrowed, so they must outlive the reader.
    LeitorDict(std::string_view s, const std::string& caminho) : s_(s), caminho_(caminho) {}

    // Keys may come in any order, and a repeated key overwrites the earlier value. Text after the
    // closing brace, such as header padding, is not examined.
    void ler(ArrayNpy& a) {
        bool descr = false, fortran = false, forma = false;
        esperar('{');
        while (true) {
            brancos();
            // Testing for the brace at the top of each turn accepts a trailing comma, as in
            // "'shape': (10,), }".
            if (olhar() == '}') { ++i_; break; }
            const std::string chave = texto();
            esperar(':');
            brancos();
            if (chave == "descr") {
                a.descr = texto();
                descr = true;
            } else if (chave == "fortran_order") {
                a.fortran = booleano();
                fortran = true;
            } else if (chave == "shape") {
                a.forma = tupla();
                forma = true;
            } else {
                falhar("chave inesperada '" + chave + "'");
            }
            brancos();
            if (olhar() == ',') { ++i_; continue; }
            esperar('}');
            break;
        }
        if (!descr || !fortran || !forma) falhar("cabeçalho incompleto");
    }

private:
    [[noreturn]] void falhar(const std::string& m) { falha_npy(caminho_, m); }
    // Yields NUL at the end of the text, so callers can test a character without a bounds check
    // and truncated input fails as a mismatch.
    char olhar() { return i_ < s_.size() ? s_[i_] : '\0'; }
    void brancos() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    void esperar(char c) {
        brancos();
        if (olhar() != c) falhar(std::string("esperado '") + c + "'");
        ++i_;
    }
    // Takes the characters up to the next matching quote as they stand, with no escape processing.
    // A descr that is a list, as for structured types, fails here.
    std::string texto() {
        brancos();
        const char q = olhar();
        if (q != '\'' && q != '"') falhar("esperado texto");
        const size_t fim = s_.find(q, i_ + 1);
        if (fim == std::string_view::npos) falhar("texto sem fim");
        std::string r(s_.substr(i_ + 1, fim - i_ - 1));
        i_ = fim + 1;
        return r;
    }
    // Does not skip blanks itself; ler does so before calling.
    bool booleano() {
        if (s_.substr(i_, 4) == "True") { i_ += 4; return true; }
        if (s_.substr(i_, 5) == "False") { i_ += 5; return false; }
        falhar("esperado True ou False");
    }
    std::vector<int64_t> tupla() {
        esperar('(');
        std::vector<int64_t> r;
        while (true) {
            brancos();
            if (olhar() == ')') { ++i_; break; }
            int64_t v = 0;
            const auto [p, ec] = std::from_chars(s_.data() + i_, s_.data() + s_.size(), v);
            // A number too large for int64 sets ec, so it is rejected along with negatives and
            // non-numbers.
            if (ec != std::errc() || v < 0) falhar("dimensão inválida");
            i_ = static_cast<size_t>(p - s_.data());
            r.push_back(v);
            brancos();
            if (olhar() == ',') { ++i_; continue; }
            esperar(')');
            break;
        }
        return r;
    }

    std::string_view s_;
    const std::string& caminho_;
    size_t i_ = 0;
};

}  // namespace

std::string ArrayNpy::nome_tipo() const {
    if (descr.size() < 2) return descr;
    const char o = descr[0];
    // Drops the byte-order mark if there is one: "<i8" becomes "i8", then kind 'i' with 8 bytes
    // gives "int64".
    const std::string_view resto = std::string_view(descr).substr(o == '<' || o == '>' || o == '|' || o == '=' ? 1 : 0);
    if (resto.empty()) return descr;
    int bytes = 0;
    const auto [p, ec] = std::from_chars(resto.data() + 1, resto.data() + resto.size(), bytes);
    // The digits must run to the end of the text. "<M8[ns]" stops at the bracket and is returned
    // unchanged.
    if (ec != std::errc() || p != resto.data() + resto.size() || bytes <= 0) return descr;
    const std::string bits = std::to_string(8 * bytes);
    switch (resto[0]) {
        case 'i': return "int" + bits;
        case 'u': return "uint" + bits;
        case 'f': return "float" + bits;
        case 'c': return "complex" + bits;
        case 'b': return bytes == 1 ? "bool" : descr;
        default: return descr;
    }
}

bool ArrayNpy::e_int64() const {
    if (descr == "<i8") return true;
    // "=" or no mark means the machine's own order, which is little-endian only on such a host.
    if (std::endian::native == std::endian::little) return descr == "=i8" || descr == "i8";
    return false;
}

std::string ArrayNpy::texto_forma() const {
    std::string s = "(";
    for (size_t i = 0; i < forma.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(forma[i]);
    }
    // Python writes a one-element tuple with a trailing comma.
    if (forma.size() == 1) s += ",";
    return s + ")";
}

ArrayNpy carregar_npy(const std::string& caminho) {
    ArquivoAberto a(abrir_arquivo(caminho, "rb"));
    const uint64_t tam = tamanho_aberto(a.f, caminho);
    unsigned char pre[12];
    // Ten bytes cover the signature, the two version bytes and a 16-bit length; later versions
    // need two more.
    if (std::fread(pre, 1, 10, a.f) != 10 || std::memcmp(pre, "\x93NUMPY", 6) != 0)
        falha_npy(caminho, "assinatura");
    const int maior = pre[6];
    uint64_t tam_cab, inicio;
    if (maior == 1) {
        // Little-endian, assembled byte by byte so the host's order is irrelevant: bytes 0x76 0x01
        // give 118 + 256 = 374.
        tam_cab = pre[8] | (uint64_t{pre[9]} << 8);
        inicio = 10;
    } else if (maior == 2 || maior == 3) {
        if (std::fread(pre + 10, 1, 2, a.f) != 2) falha_npy(caminho, "cabeçalho cortado");
        tam_cab = pre[8] | (uint64_t{pre[9]} << 8) | (uint64_t{pre[10]} << 16) | (uint64_t{pre[11]} << 24);
        inicio = 12;
    } else {
        falha_npy(caminho, "versão " + std::to_string(maior));
    }
    // Must precede the allocation below, or a tiny file could request a header buffer of nearly 4
    // GiB. The sum cannot overflow, since the length has at most 32 bits.
    if (inicio + tam_cab > tam) falha_npy(caminho, "cabeçalho cortado");
    std::string cab(static_cast<size_t>(tam_cab), '\0');
    if (tam_cab && std::fread(cab.data(), 1, cab.size(), a.f) != cab.size())
        falha_npy(caminho, "cabeçalho cortado");

    ArrayNpy r;
    LeitorDict(cab, caminho).ler(r);

    // Element count and size checked against the bytes really in the file.
    const uint64_t disponivel = tam - inicio - tam_cab;
    // Stays 0 when descr holds no digits, as in "|O", and the size check below is then skipped.
    uint64_t largura = 0;
    {
        const std::string_view d(r.descr);
        const size_t k = d.find_first_of("0123456789");
        if (k != std::string_view::npos) std::from_chars(d.data() + k, d.data() + d.size(), largura);
    }
    // Starting at 1 gives the shape "()" one element; a zero dimension makes the count 0.
    uint64_t cont = 1;
    for (int64_t dim : r.forma) {
        const auto u = static_cast<uint64_t>(dim);
        // Dividing first detects overflow before the product wraps; u is tested because a zero
        // dimension would divide by zero.
        if (u && cont > std::numeric_limits<uint64_t>::max() / u) falha_npy(caminho, "forma grande demais");
        cont *= u;
    }
    // Division again avoids overflow. With "<i8", shape (3, 2) and 40 bytes left, 6 > 40 / 8 = 5
    // fails. Surplus bytes are accepted. This also bounds the resize below by the file's size.
    if (largura && cont > disponivel / largura) falha_npy(caminho, "dados menores que a forma");

    // Other types and shapes return normally with dados empty, so callers must check e_int64() and
    // forma before relying on it.
    if (r.e_int64() && r.forma.size() == 1) {
        r.dados.resize(static_cast<size_t>(cont));
        if (cont && std::fread(r.dados.data(), 8, r.dados.size(), a.f) != r.dados.size())
            falha_npy(caminho, "dados cortados");
    }
    return r;
}

}  // namespace davu
