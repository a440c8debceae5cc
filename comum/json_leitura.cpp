// The system's JSON reader. Written by hand because it must read NaN and
// Infinity, keep integers apart from doubles, keep the first position of a
// repeated key, and report errors in the usual decoder form with positions
// counted in characters. The grammar is in json_gramatica.h; this file holds
// its helpers and the destination that builds the document.
#include <memory>
#include <unordered_map>

#include "comum/json_gramatica.h"

namespace davu {
namespace json_interno {

namespace {

std::string hex2(unsigned v) {
    static const char* d = "0123456789abcdef";
    return {'0', 'x', d[(v >> 4) & 15], d[v & 15]};
}

char32_t hex4(std::string_view s, size_t de, size_t ate) {
    char32_t v = 0;
    for (size_t p = de; p < ate; ++p) {
        const char d = s[p];
        v <<= 4;
        if (d >= '0' && d <= '9') v |= static_cast<char32_t>(d - '0');
        else if (d >= 'a' && d <= 'f') v |= static_cast<char32_t>(d - 'a' + 10);
        else if (d >= 'A' && d <= 'F') v |= static_cast<char32_t>(d - 'A' + 10);
        else erro(s, "Invalid \\uXXXX escape", ate - 5);
    }
    return v;
}

}  // namespace

void erro(std::string_view s, const std::string& msg, size_t pos) {
    size_t car = 0, linha = 1, car_ultima_lf = 0;
    bool houve_lf = false;
    for (size_t k = 0; k < pos && k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[k]);
        if ((b & 0xC0) == 0x80) continue;
        if (b == '\n') {
            ++linha;
            houve_lf = true;
            car_ultima_lf = car;
        }
        ++car;
    }
    const size_t coluna = houve_lf ? car - car_ultima_lf : car + 1;
    throw Falha(msg + ": line " + std::to_string(linha) + " column " + std::to_string(coluna) + " (char " +
                    std::to_string(car) + ")",
                TipoErro::json);
}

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

std::string_view ler_texto(std::string_view s, size_t& i, std::string& buf) {
    const size_t n = s.size();
    const size_t inicio = i;
    size_t fim = i + 1;
    bool copiando = false;
    for (;;) {
        size_t prox = fim;
        char c = 0;
        for (; prox < n; ++prox) {
            c = s[prox];
            if (c == '"' || c == '\\') break;
            if (static_cast<unsigned char>(c) <= 0x1F) erro(s, "Invalid control character at", prox);
        }
        if (prox >= n) erro(s, "Unterminated string starting at", inicio);
        if (c == '"' && !copiando) {
            i = prox + 1;
            return s.substr(fim, prox - fim);
        }
        if (!copiando) {
            buf.clear();
            copiando = true;
        }
        buf.append(s.data() + fim, prox - fim);
        ++prox;
        if (c == '"') {
            i = prox;
            return buf;
        }
        if (prox == n) erro(s, "Unterminated string starting at", inicio);
        c = s[prox];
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
                default: erro(s, "Invalid \\escape", fim - 2);
            }
            buf.push_back(e);
            continue;
        }
        ++prox;
        fim = prox + 4;
        if (fim >= n) erro(s, "Invalid \\uXXXX escape", prox - 1);
        char32_t cp = hex4(s, prox, fim);
        prox = fim;
        if (cp >= 0xD800 && cp <= 0xDBFF && fim + 6 < n && s[prox] == '\\' && s[prox + 1] == 'u') {
            fim += 6;
            const char32_t c2 = hex4(s, prox + 2, fim);
            if (c2 >= 0xDC00 && c2 <= 0xDFFF)
                cp = 0x10000 + (((cp - 0xD800) << 10) | (c2 - 0xDC00));
            else
                fim -= 6;
        }
        utf8::acrescentar(buf, cp);
    }
}

double para_double(const char* a, const char* b) {
    double d = 0;
    auto r = std::from_chars(a, b, d);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero, as a decimal reader rounds.
        const bool neg = *a == '-';
        const char* p = a + (neg ? 1 : 0);
        long antes_ponto = 0, indice = 0, primeiro = -1;
        bool ponto = false;
        for (; p < b && *p != 'e' && *p != 'E'; ++p) {
            if (*p == '.') {
                ponto = true;
                continue;
            }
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
        d = (primeiro >= 0 && antes_ponto - 1 - primeiro + exp10 > 0) ? std::numeric_limits<double>::infinity()
                                                                      : 0.0;
        if (neg) d = -d;
    }
    return d;
}

}  // namespace json_interno

namespace {

using Membros = Json::object_t::Container;

// Builds the document; a repeated key keeps its first position and takes the
// last value (an index over the keys once an object grows past 16).
class Construtor {
public:
    static constexpr bool CONVERTE = true;

    void abrir(bool objeto) {
        Quadro q;
        q.valor = objeto ? Json::object() : Json::array();
        q.objeto = objeto;
        pilha_.push_back(std::move(q));
    }
    void chave(std::string_view k, size_t) { pilha_.back().chave.assign(k); }
    void escalar(Json&& v) { entregar(std::move(v)); }
    void texto(std::string_view v) { entregar(Json(std::string(v))); }
    void fechar() {
        Json v = std::move(pilha_.back().valor);
        pilha_.pop_back();
        entregar(std::move(v));
    }

    Json raiz;

private:
    struct Quadro {
        Json valor;
        bool objeto;
        std::string chave;
        std::unique_ptr<std::unordered_map<std::string, size_t>> indice;
    };
    std::vector<Quadro> pilha_;

    void entregar(Json&& v) {
        if (pilha_.empty()) {
            raiz = std::move(v);
            return;
        }
        Quadro& q = pilha_.back();
        if (q.objeto)
            inserir(q, std::move(v));
        else
            q.valor.get_ref<Json::array_t&>().push_back(std::move(v));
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
};

}  // namespace

Json ler_json(std::string_view texto) {
    Construtor c;
    json_interno::Gramatica<Construtor>(texto, c).ler();
    return std::move(c.raiz);
}

}  // namespace davu
