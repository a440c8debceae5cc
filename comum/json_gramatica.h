#pragma once
// The grammar of the system's JSON reader, shared by the two forms it reads
// into: the document (ler_json) and the lean form that keeps the text
// (JsonEnxuto). Internal to comum/.
//
// The grammar checks the text and tells a destination what it finds:
//   abrir(objeto, posicao) a container opens (after the depth check) at posicao
//   chave(texto, posicao)  the key of the next member; posicao is its opening quote
//   escalar(Json&&)        null, true, false, a number (only when Destino::CONVERTE)
//   texto(string_view)     a string value (decoded; valid until the next event)
//   fechar()               the innermost container closes
// A destination with Destino::BRUTO gets the strings undecoded instead, as
// the position of their opening quote (and, for a key, the index after its
// closing quote), once they are checked:
//   chave_bruta(posicao, fim), texto_bruto(posicao)
// Errors throw Falha ("ErroJson") in the usual decoder form, positions in characters.
// Iterative: nesting costs heap, not stack.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "comum/erros.h"
#include "comum/json.h"
#include "comum/utf8.h"

namespace davu::json_interno {

// Throws the reader's error `msg` at byte `pos` of `s` (line, column and char
// counted in characters, lines split at LF only).
[[noreturn]] void erro(std::string_view s, const std::string& msg, size_t pos);

// The text must be UTF-8 (lone surrogates in three-byte form pass).
void validar_utf8(std::string_view s);

inline bool branco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline size_t pular(std::string_view s, size_t i) {
    while (i < s.size() && branco(s[i])) ++i;
    return i;
}

// Reads the string whose opening quote is at i and leaves i after its closing
// quote. The result views `s` when the string has no escape, else `buf`.
std::string_view ler_texto(std::string_view s, size_t& i, std::string& buf);

// The decoded text of the string whose opening quote is at i, piece by piece,
// checked as it goes (the errors of ler_texto). A piece is cut only between
// characters, and views `s` or the reader itself, until the next call; runs
// without escapes come in pieces of at most `pedaco` bytes.
class LeitorTexto {
public:
    static constexpr size_t PEDACO = 64 * 1024;

    LeitorTexto(std::string_view s, size_t i, size_t pedaco = PEDACO)
        : s_(s), inicio_(i), pos_(i + 1), pedaco_(pedaco) {}

    // The next piece; false once the closing quote is reached.
    bool proximo(std::string_view& pedaco);
    // The index after the closing quote (once proximo gave false).
    size_t depois() const { return pos_; }
    // The last piece was an escape (held by the reader), not a run of the text.
    bool foi_escape() const { return foi_escape_; }
    // Reads to the end; returns depois().
    size_t pular() {
        std::string_view p;
        while (proximo(p)) {
        }
        return pos_;
    }

private:
    std::string_view s_;
    size_t inicio_;
    size_t pos_;                // next byte to read
    size_t especial_ = SIZE_MAX;  // where the current run ends at a quote or backslash, once found
    size_t pedaco_;
    char escape_[4];
    bool foi_escape_ = false;
};

// The decoded texts of two strings (opening quotes at a and b) compared byte
// by byte: < 0, 0 or > 0.
int comparar_textos(std::string_view s, size_t a, size_t b);
bool mesmo_texto(std::string_view s, size_t a, size_t b);

// The string body of `texto` as the writer writes it (escapes, no quotes),
// appended to `d`; a text written in pieces cut between characters comes out
// the same as written whole.
void escrever_conteudo_texto(std::string& d, std::string_view texto);

// A number that does not fit 64-bit integers, or has a fraction or exponent.
double para_double(const char* a, const char* b);

template <class Destino>
class Gramatica {
public:
    Gramatica(std::string_view s, Destino& d) : s_(s), n_(s.size()), d_(d) {}

    // The whole text: no byte-order mark, valid UTF-8, one value, blanks after it.
    void ler() {
        if (n_ >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF")
            erro(s_, "Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
        validar_utf8(s_);
        size_t i = valor(pular(s_, 0));
        i = pular(s_, i);
        if (i != n_) erro(s_, "Extra data", i);
    }

    // One value that starts at i; returns the index after it.
    size_t valor(size_t i) {
        for (;;) {
            if (i >= n_) erro(s_, "Expecting value", i);
            const char c = s_[i];
            if (c == '{' || c == '[') {
                abrir(c == '{', i);
                i = pular(s_, i + 1);
                if (i < n_ && s_[i] == (c == '{' ? '}' : ']')) {
                    ++i;
                    fechar();
                } else {
                    if (c == '{') chave(i);
                    continue;
                }
            } else if (c == '"') {
                if constexpr (bruto()) {
                    const size_t posicao = i;
                    i = LeitorTexto(s_, i).pular();
                    d_.texto_bruto(posicao);
                } else {
                    d_.texto(ler_texto(s_, i, buf_));
                }
            } else {
                escalar(i);
            }
            // A value ended before i: close what it completes, or step to the next item.
            for (;;) {
                if (pilha_.empty()) return i;
                const bool objeto = pilha_.back();
                i = pular(s_, i);
                if (i < n_ && s_[i] == (objeto ? '}' : ']')) {
                    ++i;
                    fechar();
                    continue;
                }
                if (i >= n_ || s_[i] != ',') erro(s_, "Expecting ',' delimiter", i);
                i = pular(s_, i + 1);
                if (objeto) chave(i);
                break;
            }
        }
    }

private:
    std::string_view s_;
    size_t n_;
    Destino& d_;
    std::vector<bool> pilha_;  // true: object
    std::string buf_;

    static constexpr bool bruto() {
        if constexpr (requires { Destino::BRUTO; })
            return Destino::BRUTO;
        else
            return false;
    }

    void abrir(bool objeto, size_t posicao) {
        if (pilha_.size() >= static_cast<size_t>(JSON_PROFUNDIDADE_MAX))
            throw Falha(std::string("maximum recursion depth exceeded while decoding a JSON ") +
                            (objeto ? "object" : "array") + " from a unicode string",
                        TipoErro::json);
        pilha_.push_back(objeto);
        d_.abrir(objeto, posicao);
    }

    void fechar() {
        pilha_.pop_back();
        d_.fechar();
    }

    // A key at i (its opening quote expected there); leaves i at the value.
    void chave(size_t& i) {
        if (i >= n_ || s_[i] != '"') erro(s_, "Expecting property name enclosed in double quotes", i);
        const size_t posicao = i;
        if constexpr (bruto()) {
            i = LeitorTexto(s_, i).pular();
            d_.chave_bruta(posicao, i);
        } else {
            d_.chave(ler_texto(s_, i, buf_), posicao);
        }
        i = pular(s_, i);
        if (i >= n_ || s_[i] != ':') erro(s_, "Expecting ':' delimiter", i);
        i = pular(s_, i + 1);
    }

    bool tem(size_t i, std::string_view palavra) const { return s_.substr(i, palavra.size()) == palavra; }
    bool digito(size_t i) const { return i < n_ && s_[i] >= '0' && s_[i] <= '9'; }

    template <class F>
    void dar(F&& f) {
        if constexpr (Destino::CONVERTE) d_.escalar(f());
    }

    void escalar(size_t& i) {
        const char c = s_[i];
        if (c == 'n' && tem(i, "null")) { i += 4; dar([] { return Json(nullptr); }); return; }
        if (c == 't' && tem(i, "true")) { i += 4; dar([] { return Json(true); }); return; }
        if (c == 'f' && tem(i, "false")) { i += 5; dar([] { return Json(false); }); return; }
        if (c == 'N' && tem(i, "NaN")) {
            i += 3;
            dar([] { return Json(std::numeric_limits<double>::quiet_NaN()); });
            return;
        }
        if (c == 'I' && tem(i, "Infinity")) {
            i += 8;
            dar([] { return Json(std::numeric_limits<double>::infinity()); });
            return;
        }
        if (c == '-' && tem(i, "-Infinity")) {
            i += 9;
            dar([] { return Json(-std::numeric_limits<double>::infinity()); });
            return;
        }
        numero(i);
    }

    void numero(size_t& i) {
        const size_t ini = i;
        size_t k = i;
        const bool negativo = k < n_ && s_[k] == '-';
        if (negativo) ++k;
        if (!digito(k)) erro(s_, "Expecting value", ini);
        if (s_[k] == '0') {
            ++k;
        } else {
            while (digito(k)) ++k;
        }
        const size_t fim_inteiro = k;
        bool flutuante = false;
        if (k + 1 < n_ && s_[k] == '.' && digito(k + 1)) {
            flutuante = true;
            k += 2;
            while (digito(k)) ++k;
        }
        if (k + 1 < n_ && (s_[k] == 'e' || s_[k] == 'E')) {
            size_t e = k + 1;
            if (e + 1 < n_ && (s_[e] == '-' || s_[e] == '+')) ++e;
            if (digito(e)) {
                while (digito(e)) ++e;
                flutuante = true;
                k = e;
            }
        }
        i = k;
        dar([&] { return converter(ini, fim_inteiro, k, negativo, flutuante); });
    }

    Json converter(size_t ini, size_t fim_inteiro, size_t k, bool negativo, bool flutuante) const {
        const char* a = s_.data() + ini;
        const char* b = s_.data() + k;
        if (!flutuante) {
            const size_t ndig = fim_inteiro - ini - (negativo ? 1 : 0);
            if (ndig <= 18) {
                int64_t v = 0;
                for (size_t p = ini + (negativo ? 1 : 0); p < fim_inteiro; ++p) v = v * 10 + (s_[p] - '0');
                return negativo ? -v : v;
            }
            int64_t v;
            auto r = std::from_chars(a, b, v);
            if (r.ec == std::errc() && r.ptr == b) return v;
            if (!negativo) {
                uint64_t u;
                auto ru = std::from_chars(a, b, u);
                if (ru.ec == std::errc() && ru.ptr == b) return u;
            }
        }
        return para_double(a, b);
    }
};

}  // namespace davu::json_interno
