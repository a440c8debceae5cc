// The system's JSON reader. Written by hand because it must read NaN and
// Infinity, keep integers apart from doubles, keep the first position of a
// repeated key, and report errors in the usual decoder form with positions
// counted in characters. Iterative: nesting depth costs heap, not stack.
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "comum/erros.h"
#include "comum/json.h"
#include "comum/utf8.h"

namespace davu {
namespace {

using Membros = Json::object_t::Container;

std::string hex2(unsigned v) {
    static const char* d = "0123456789abcdef";
    return {'0', 'x', d[(v >> 4) & 15], d[v & 15]};
}

// The text must be UTF-8 (lone surrogates in three-byte form pass, as a
// decoder with "surrogatepass" lets them).
void validar_utf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        auto p = utf8::passo(s, i, true);
        if (p.defeito == utf8::Defeito::nenhum) {
            i = p.fim;
            continue;
        }
        std::string onde;
        if (p.fim - i <= 1)
            onde = "byte " + hex2(static_cast<unsigned char>(s[i])) + " in position " + std::to_string(i);
        else
            onde = "bytes in position " + std::to_string(i) + "-" + std::to_string(p.fim - 1);
        const char* motivo = p.defeito == utf8::Defeito::inicio_invalido      ? "invalid start byte"
                             : p.defeito == utf8::Defeito::continuacao_invalida ? "invalid continuation byte"
                                                                                : "unexpected end of data";
        throw Falha("'utf-8' codec can't decode " + onde + ": " + motivo, TipoErro::json);
    }
}

struct Quadro {
    Json valor;
    bool objeto;
    std::string chave;
    std::unique_ptr<std::unordered_map<std::string, size_t>> indice;
};

class Leitor {
public:
    explicit Leitor(std::string_view s) : s_(s), n_(s.size()) {}

    Json ler() {
        if (n_ >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF")
            erro("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
        validar_utf8(s_);
        size_t i = pular(0);
        Json r = valores(i);
        i = pular(i);
        if (i != n_) erro("Extra data", i);
        return r;
    }

private:
    std::string_view s_;
    size_t n_;
    std::vector<Quadro> pilha_;

    bool branco(size_t i) const {
        const char c = s_[i];
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }
    size_t pular(size_t i) const {
        while (i < n_ && branco(i)) ++i;
        return i;
    }

    [[noreturn]] void erro(const std::string& msg, size_t pos) const {
        // Positions count characters, not bytes; lines are split at LF only.
        size_t car = 0, linha = 1, car_ultima_lf = 0;
        bool houve_lf = false;
        for (size_t k = 0; k < pos && k < n_; ++k) {
            const auto b = static_cast<unsigned char>(s_[k]);
            if ((b & 0xC0) == 0x80) continue;
            if (b == '\n') {
                ++linha;
                houve_lf = true;
                car_ultima_lf = car;
            }
            ++car;
        }
        const size_t coluna = houve_lf ? car - car_ultima_lf : car + 1;
        throw Falha(msg + ": line " + std::to_string(linha) + " column " + std::to_string(coluna) +
                        " (char " + std::to_string(car) + ")",
                    TipoErro::json);
    }

    void abrir(bool objeto) {
        if (pilha_.size() >= static_cast<size_t>(JSON_PROFUNDIDADE_MAX))
            throw Falha(std::string("maximum recursion depth exceeded while decoding a JSON ") +
                            (objeto ? "object" : "array") + " from a unicode string",
                        TipoErro::json);
        Quadro q;
        q.valor = objeto ? Json::object() : Json::array();
        q.objeto = objeto;
        pilha_.push_back(std::move(q));
    }

    static void inserir(Quadro& q, Json&& v) {
        auto& membros = static_cast<Membros&>(q.valor.get_ref<Json::object_t&>());
        if (q.indice) {
            auto [it, novo] = q.indice->try_emplace(q.chave, membros.size());
            if (!novo) {
                membros[it->second].second = std::move(v);
                return;
            }
        } else {
            for (auto& m : membros)
                if (m.first == q.chave) {
                    m.second = std::move(v);
                    return;
                }
            if (membros.size() >= 16) {
                q.indice = std::make_unique<std::unordered_map<std::string, size_t>>();
                for (size_t k = 0; k < membros.size(); ++k) q.indice->emplace(membros[k].first, k);
                q.indice->emplace(q.chave, membros.size());
            }
        }
        membros.emplace_back(std::move(q.chave), std::move(v));
    }

    // Reads a key at i (the opening quote expected there); leaves i at the value.
    void chave(size_t& i) {
        if (i >= n_ || s_[i] != '"') erro("Expecting property name enclosed in double quotes", i);
        pilha_.back().chave = texto(i);
        i = pular(i);
        if (i >= n_ || s_[i] != ':') erro("Expecting ':' delimiter", i);
        i = pular(i + 1);
    }

    Json valores(size_t& i) {
        for (;;) {
            // A value starts at i.
            Json v;
            if (i >= n_) erro("Expecting value", i);
            const char c = s_[i];
            if (c == '{' || c == '[') {
                abrir(c == '{');
                i = pular(i + 1);
                const char fecho = c == '{' ? '}' : ']';
                if (i < n_ && s_[i] == fecho) {
                    ++i;
                    v = std::move(pilha_.back().valor);
                    pilha_.pop_back();
                } else {
                    if (c == '{') chave(i);
                    continue;
                }
            } else if (c == '"') {
                v = texto(i);
            } else {
                v = escalar(i);
            }
            // A complete value v ends before i: hand it to its container.
            for (;;) {
                if (pilha_.empty()) return v;
                Quadro& q = pilha_.back();
                if (q.objeto)
                    inserir(q, std::move(v));
                else
                    q.valor.get_ref<Json::array_t&>().push_back(std::move(v));
                i = pular(i);
                const char fecho = q.objeto ? '}' : ']';
                if (i < n_ && s_[i] == fecho) {
                    ++i;
                    v = std::move(q.valor);
                    pilha_.pop_back();
                    continue;
                }
                if (i >= n_ || s_[i] != ',') erro("Expecting ',' delimiter", i);
                i = pular(i + 1);
                if (q.objeto) chave(i);
                break;
            }
        }
    }

    bool tem(size_t i, std::string_view palavra) const { return s_.substr(i, palavra.size()) == palavra; }

    Json escalar(size_t& i) {
        const char c = s_[i];
        if (c == 'n' && tem(i, "null")) { i += 4; return nullptr; }
        if (c == 't' && tem(i, "true")) { i += 4; return true; }
        if (c == 'f' && tem(i, "false")) { i += 5; return false; }
        if (c == 'N' && tem(i, "NaN")) { i += 3; return std::numeric_limits<double>::quiet_NaN(); }
        if (c == 'I' && tem(i, "Infinity")) { i += 8; return std::numeric_limits<double>::infinity(); }
        if (c == '-' && tem(i, "-Infinity")) { i += 9; return -std::numeric_limits<double>::infinity(); }
        return numero(i);
    }

    bool digito(size_t i) const { return i < n_ && s_[i] >= '0' && s_[i] <= '9'; }

    Json numero(size_t& i) {
        const size_t ini = i;
        size_t k = i;
        const bool negativo = k < n_ && s_[k] == '-';
        if (negativo) ++k;
        if (!digito(k)) erro("Expecting value", ini);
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

    static double para_double(const char* a, const char* b) {
        double d = 0;
        auto r = std::from_chars(a, b, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Too large reads as infinity, too small as zero, as a decimal reader rounds.
            const bool neg = *a == '-';
            const char* p = a + (neg ? 1 : 0);
            long antes_ponto = 0, indice = 0, primeiro = -1;
            bool ponto = false;
            for (; p < b && *p != 'e' && *p != 'E'; ++p) {
                if (*p == '.') { ponto = true; continue; }
                if (!ponto) ++antes_ponto;
                if (*p != '0' && primeiro < 0) primeiro = indice;
                ++indice;
            }
            long exp10 = 0;
            if (p < b) {
                ++p;
                bool eneg = false;
                if (*p == '+' || *p == '-') eneg = *p++ == '-';
                for (; p < b; ++p)
                    if (exp10 < 100000000) exp10 = exp10 * 10 + (*p - '0');
                if (eneg) exp10 = -exp10;
            }
            d = (primeiro >= 0 && antes_ponto - 1 - primeiro + exp10 > 0)
                    ? std::numeric_limits<double>::infinity()
                    : 0.0;
            if (neg) d = -d;
        }
        return d;
    }

    // Reads a string whose opening quote is at i; leaves i after the closing quote.
    std::string texto(size_t& i) {
        const size_t inicio = i;
        size_t fim = i + 1;
        std::string r;
        for (;;) {
            size_t prox = fim;
            char c = 0;
            for (; prox < n_; ++prox) {
                c = s_[prox];
                if (c == '"' || c == '\\') break;
                if (static_cast<unsigned char>(c) <= 0x1F) erro("Invalid control character at", prox);
            }
            if (prox >= n_) erro("Unterminated string starting at", inicio);
            r.append(s_.data() + fim, prox - fim);
            ++prox;
            if (c == '"') {
                i = prox;
                return r;
            }
            if (prox == n_) erro("Unterminated string starting at", inicio);
            c = s_[prox];
            if (c != 'u') {
                fim = prox + 1;
                char e;
                switch (c) {
                    case '"': e = '"'; break;
                    case '\\': e = '\\'; break;
                    case '/': e = '/'; break;
                    case 'b': e = '\b'; break;
                    case 'f': e = '\f'; break;
                    case 'n': e = '\n'; break;
                    case 'r': e = '\r'; break;
                    case 't': e = '\t'; break;
                    default: erro("Invalid \\escape", fim - 2);
                }
                r.push_back(e);
                continue;
            }
            ++prox;
            fim = prox + 4;
            if (fim >= n_) erro("Invalid \\uXXXX escape", prox - 1);
            char32_t cp = hex4(prox, fim);
            prox = fim;
            if (cp >= 0xD800 && cp <= 0xDBFF && fim + 6 < n_ && s_[prox] == '\\' && s_[prox + 1] == 'u') {
                fim += 6;
                char32_t c2 = hex4(prox + 2, fim);
                if (c2 >= 0xDC00 && c2 <= 0xDFFF)
                    cp = 0x10000 + (((cp - 0xD800) << 10) | (c2 - 0xDC00));
                else
                    fim -= 6;
            }
            utf8::acrescentar(r, cp);
        }
    }

    char32_t hex4(size_t de, size_t ate) const {
        char32_t v = 0;
        for (size_t p = de; p < ate; ++p) {
            const char d = s_[p];
            v <<= 4;
            if (d >= '0' && d <= '9') v |= static_cast<char32_t>(d - '0');
            else if (d >= 'a' && d <= 'f') v |= static_cast<char32_t>(d - 'a' + 10);
            else if (d >= 'A' && d <= 'F') v |= static_cast<char32_t>(d - 'A' + 10);
            else erro("Invalid \\uXXXX escape", ate - 5);
        }
        return v;
    }
};

}  // namespace

Json ler_json(std::string_view texto) { return Leitor(texto).ler(); }

}  // namespace davu
