// The system's JSON reader. Written by hand because it must read NaN and
// Infinity, keep integers apart from doubles, keep the first position of a
// repeated key, and report errors in the usual decoder form with positions
// counted in characters. The grammar is in json_gramatica.h; this file holds
// its helpers and the destination that builds the document.
#include <algorithm>
#include <memory>
#include <unordered_map>

#include "comum/json_gramatica.h"

namespace davu {
namespace json_interno {

namespace {

// Always two digits, as the decoder message shows a byte: 0xE9 gives 0xe9.
std::string hex2(unsigned v) {
    static const char* d = "0123456789abcdef";
    return {'0', 'x', d[(v >> 4) & 15], d[v & 15]};
}

// Reads the digits in [de, ate), which the caller has checked to lie inside s. The error points at
// the u, one byte before the four digits, hence ate - 5.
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
        // Continuation bytes are skipped, so a multibyte character counts once.
        if ((b & 0xC0) == 0x80) continue;
        if (b == '\n') {
            ++linha;
            houve_lf = true;
            // Taken before car advances, so it is the index of the line feed itself.
            car_ultima_lf = car;
        }
        ++car;
    }
    // The distance from the line feed already starts at 1; the first line has none before it and
    // needs the + 1.
    const size_t coluna = houve_lf ? car - car_ultima_lf : car + 1;
    throw Falha(msg + ": line " + std::to_string(linha) + " column " + std::to_string(coluna) + " (char " +
                    std::to_string(car) + ")",
                TipoErro::json);
}

// Stops at the first defect. Positions here are bytes, unlike those of erro, which are characters.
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
        // p.fim is exclusive, so a defect of one byte is named by its value and a longer one by an
        // inclusive range.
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

// Alternates between runs of plain text and single escapes. especial_ remembers where the current
// run ends, so a long run handed out in several pieces is scanned once.
bool LeitorTexto::proximo(std::string_view& pedaco) {
    const size_t n = s_.size();
    if (especial_ == SIZE_MAX) {
        // The run up to the next quote or backslash.
        size_t prox = pos_;
        for (; prox < n; ++prox) {
            const char c = s_[prox];
            if (c == '"' || c == '\\') break;
            if (static_cast<unsigned char>(c) <= 0x1F) erro(s_, "Invalid control character at", prox);
        }
        if (prox >= n) erro(s_, "Unterminated string starting at", inicio_);
        especial_ = prox;
    }
    // Not entered when the run is empty or used up; the quote or backslash at especial_ is then
    // handled below.
    if (pos_ < especial_) {
        size_t corte = especial_;
        if (corte - pos_ > pedaco_) {
            // Between characters (the text is UTF-8 by now).
            corte = pos_ + pedaco_;
            while (corte > pos_ && (static_cast<unsigned char>(s_[corte]) & 0xC0) == 0x80) --corte;
            // With a limit smaller than one character, stepping back reaches pos_. Cutting at the
            // limit keeps the reader advancing instead of giving empty pieces forever.
            if (corte == pos_) corte = pos_ + pedaco_;
        }
        pedaco = s_.substr(pos_, corte - pos_);
        pos_ = corte;
        foi_escape_ = false;
        return true;
    }
    size_t prox = especial_ + 1;
    const char marca = s_[especial_];
    // Forgets the mark so that the next call looks for a new one after this escape.
    especial_ = SIZE_MAX;
    if (marca == '"') {
        pos_ = prox;
        return false;
    }
    if (prox == n) erro(s_, "Unterminated string starting at", inicio_);
    const char c = s_[prox];
    if (c != 'u') {
        const size_t fim = prox + 1;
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
            // fim - 2 is the backslash, where the error is reported.
            default: erro(s_, "Invalid \\escape", fim - 2);
        }
        escape_[0] = e;
        pos_ = fim;
        pedaco = std::string_view(escape_, 1);
        foi_escape_ = true;
        return true;
    }
    ++prox;
    size_t fim = prox + 4;
    // Asks for a byte beyond the four digits too, since at least the closing quote must follow.
    if (fim >= n) erro(s_, "Invalid \\uXXXX escape", prox - 1);
    char32_t cp = hex4(s_, prox, fim);
    prox = fim;
    if (cp >= 0xD800 && cp <= 0xDBFF && fim + 6 < n && s_[prox] == '\\' && s_[prox + 1] == 'u') {
        fim += 6;
        const char32_t c2 = hex4(s_, prox + 2, fim);
        if (c2 >= 0xDC00 && c2 <= 0xDFFF)
            cp = 0x10000 + (((cp - 0xD800) << 10) | (c2 - 0xDC00));
        else
            fim -= 6;
    }
    pos_ = fim;
    // Lets utf8::acrescentar write straight into escape_, whose four bytes hold the longest UTF-8
    // character. The next escape overwrites them, which is why a piece lasts only until the next
    // call.
    struct Destino {
        char* p;
        size_t n = 0;
        void push_back(char c) { p[n++] = c; }
    } d{escape_};
    utf8::acrescentar(d, cp);
    pedaco = std::string_view(escape_, d.n);
    foi_escape_ = true;
    return true;
}

// Copies only when needed: the first run stays a view, and the first escape moves it into buf,
// where all later pieces are appended. The result lasts only while s and buf stay unchanged.
std::string_view ler_texto(std::string_view s, size_t& i, std::string& buf) {
    LeitorTexto leitor(s, i, SIZE_MAX);
    std::string_view p, unico;  // without escapes the text is one run of `s` itself
    bool tem = false, copiando = false;
    while (leitor.proximo(p)) {
        if (!copiando) {
            if (!tem && !leitor.foi_escape()) {
                unico = p;
                tem = true;
                continue;
            }
            buf.assign(unico);
            copiando = true;
        }
        buf.append(p);
    }
    i = leitor.depois();
    if (copiando) return buf;
    // An empty string gave no piece, so the result is an empty view at its closing quote.
    return tem ? unico : s.substr(i - 1, 0);
}

int comparar_textos(std::string_view s, size_t a, size_t b) {
    if (a == b) return 0;
    LeitorTexto la(s, a), lb(s, b);
    std::string_view pa, pb;
    bool ta = true, tb = true;
    for (;;) {
        while (ta && pa.empty()) ta = la.proximo(pa);
        while (tb && pb.empty()) tb = lb.proximo(pb);
        // At least one text has ended with no difference found, so the one with bytes left is the
        // greater: "ab" against "a" gives 1.
        if (!ta || !tb) return ta ? 1 : tb ? -1 : 0;
        const size_t k = std::min(pa.size(), pb.size());
        if (const int c = pa.substr(0, k).compare(pb.substr(0, k)); c != 0) return c;
        pa.remove_prefix(k);
        pb.remove_prefix(k);
    }
}

bool mesmo_texto(std::string_view s, size_t a, size_t b) { return comparar_textos(s, a, b) == 0; }

double para_double(const char* a, const char* b) {
    double d = 0;
    auto r = std::from_chars(a, b, d);
    // from_chars leaves d unchanged here and does not tell overflow from underflow, so the text
    // itself must decide.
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
            // indice counts digits without the point, and primeiro keeps the index of the first
            // nonzero one.
            if (!ponto) ++antes_ponto;
            if (*p != '0' && primeiro < 0) primeiro = indice;
            ++indice;
        }
        long exp10 = 0;
        if (p < b) {
            ++p;
            bool eneg = false;
            if (*p == '+' || *p == '-') eneg = *p++ == '-';
            // The exponent stops growing once it reaches 100000000, so a long one cannot overflow
            // a 32-bit long.
            for (; p < b; ++p)
                if (exp10 < 100000000) exp10 = exp10 * 10 + (*p - '0');
            if (eneg) exp10 = -exp10;
        }
        // The sum is the power of ten of the first nonzero digit. Example: 0.001e400 gives 1 - 1 -
        // 3 + 400 = 397, so infinity; 1e-400 gives -400, so zero.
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
    // Makes the grammar convert scalars and pass them to escalar.
    static constexpr bool CONVERTE = true;

    // A container is built in its own frame and joins its parent only when it closes.
    void abrir(bool objeto, size_t) {
        Quadro q;
        q.valor = objeto ? Json::object() : Json::array();
        q.objeto = objeto;
        pilha_.push_back(std::move(q));
    }
    // Waits in the frame of its object, so the keys of nested objects do not disturb it while its
    // value is read.
    void chave(std::string_view k, size_t) { pilha_.back().chave.assign(k); }
    void escalar(Json&& v) { entregar(std::move(v)); }
    void texto(std::string_view v) { entregar(Json(std::string(v))); }
    // The frame must be popped before entregar, which delivers to the top of the stack: by then
    // the parent, or raiz if none is left.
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
        // Null while the object is small. It maps keys to positions, which stay valid when the
        // member vector reallocates.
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
        // Seen as the plain container, the object takes emplace_back without a key search of its
        // own.
        auto& membros = static_cast<Membros&>(q.valor.get_ref<Json::object_t&>());
        if (q.indice) {
            // membros.size() is the position the new member gets at the end of this method. The
            // index copies the key, which is still to be moved into the member.
            auto [it, novo] = q.indice->try_emplace(q.chave, membros.size());
            if (!novo) {
                membros[it->second].second = std::move(v);
                return;
            }
        } else {
            // Up to 16 members a linear search does without an index. Example: {"a":1,"b":2,"a":3}
            // ends as a = 3, b = 2.
            for (auto& m : membros)
                if (m.first == q.chave) {
                    m.second = std::move(v);
                    return;
                }
            // The 17th distinct key builds the index over the 16 present and adds itself, so index
            // and members agree after the append below.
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

// A Falha from the grammar leaves through here and the partly built document is dropped with c.
Json ler_json(std::string_view texto) {
    Construtor c;
    json_interno::Gramatica<Construtor>(texto, c).ler();
    return std::move(c.raiz);
}

}  // namespace davu
