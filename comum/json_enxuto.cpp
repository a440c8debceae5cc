#include "comum/json_enxuto.h"

#include <algorithm>
#include <deque>

#include "comum/json_gramatica.h"

namespace davu {

using json_interno::Gramatica;
using json_interno::ler_texto;
using json_interno::pular;

namespace {

uint32_t dispersao(std::string_view k) {
    const uint64_t h = std::hash<std::string_view>{}(k);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// First pass: checks the text and finds the repeated keys of each object.
// Only the keys of the objects still open are held, 8 bytes each (a hash and
// the key's offset), in a deque so that growing never copies them; an
// object's keys are sorted when it closes, equal keys next to each other.
class Indexador {
public:
    static constexpr bool CONVERTE = false;

    explicit Indexador(std::string_view s) : s_(s) {}

    void abrir(bool objeto) { inicios_.push_back(objeto ? registros_.size() : MATRIZ); }
    void chave(std::string_view k, size_t posicao) {
        registros_.push_back((static_cast<uint64_t>(dispersao(k)) << 32) | static_cast<uint32_t>(posicao));
    }
    void texto(std::string_view) {}
    void fechar() {
        const size_t ini = inicios_.back();
        inicios_.pop_back();
        if (ini == MATRIZ) return;
        if (registros_.size() - ini >= 2) resolver(ini);
        registros_.resize(ini);
    }

    std::vector<uint64_t> omitidas;
    std::vector<std::pair<uint32_t, uint32_t>> trocas;

private:
    static constexpr size_t MATRIZ = static_cast<size_t>(-1);
    std::string_view s_;
    std::deque<uint64_t> registros_;
    std::vector<size_t> inicios_;
    std::string buf_a_, buf_b_;

    std::string_view chave_em(uint64_t registro, std::string& buf) const {
        size_t i = static_cast<uint32_t>(registro);
        return ler_texto(s_, i, buf);
    }

    // By hash, then (for equal hashes) by the key itself, then by offset: each
    // run of one key is in text order. Its first member takes the last one's
    // value; the others are left out.
    void resolver(size_t ini) {
        const auto b = registros_.begin() + static_cast<std::ptrdiff_t>(ini), e = registros_.end();
        std::sort(b, e, [this](uint64_t x, uint64_t y) {
            if ((x >> 32) != (y >> 32)) return x < y;
            const int c = chave_em(x, buf_a_).compare(chave_em(y, buf_b_));
            return c != 0 ? c < 0 : x < y;
        });
        for (auto i = b; i != e;) {
            auto j = i + 1;
            while (j != e && (*j >> 32) == (*i >> 32) && chave_em(*j, buf_a_) == chave_em(*i, buf_b_)) ++j;
            if (j - i >= 2) {
                for (auto k = i + 1; k != j; ++k) omitir(static_cast<uint32_t>(*k));
                trocas.emplace_back(static_cast<uint32_t>(*i), static_cast<uint32_t>(*(j - 1)));
            }
            i = j;
        }
    }

    void omitir(uint32_t posicao) {
        if (omitidas.empty()) omitidas.assign(s_.size() / 64 + 1, 0);
        omitidas[posicao / 64] |= uint64_t(1) << (posicao % 64);
    }
};

// Second pass: the writer's form, written piece by piece.
class Reescritor {
public:
    static constexpr bool CONVERTE = true;

    Reescritor(const JsonEnxuto& doc, std::string_view s, const std::function<void(std::string_view)>& saida,
               size_t bloco)
        : doc_(doc), s_(s), saida_(saida), bloco_(bloco) {
        buf_.reserve(bloco_ + 64);
    }

    void abrir(bool objeto) {
        if (!mudo_) {
            antes_de_valor();
            buf_.push_back(objeto ? '{' : '[');
        }
        niveis_.push_back(Nivel{objeto, true});
    }
    void fechar() {
        const bool objeto = niveis_.back().objeto;
        niveis_.pop_back();
        if (mudo_) {
            fim_de_valor();
            return;
        }
        buf_.push_back(objeto ? '}' : ']');
        despejar_se_cheio();
    }
    void escalar(Json&& v) {
        if (mudo_) {
            fim_de_valor();
            return;
        }
        antes_de_valor();
        acrescentar_json(buf_, v);
        despejar_se_cheio();
    }
    void texto(std::string_view t) {
        if (mudo_) {
            fim_de_valor();
            return;
        }
        antes_de_valor();
        acrescentar_texto_json(buf_, t);
        despejar_se_cheio();
    }
    void chave(std::string_view k, size_t posicao) {
        if (mudo_) return;
        if (doc_.omitida(posicao)) {
            calar();
            return;
        }
        Nivel& n = niveis_.back();
        if (!n.primeiro) buf_ += ", ";
        n.primeiro = false;
        acrescentar_texto_json(buf_, k);
        buf_ += ": ";
        if (const auto ultima = doc_.troca(posicao)) {
            // The last value of this key, here; then this member's own value is skipped.
            size_t i = *ultima;
            std::string lixo;
            ler_texto(s_, i, lixo);
            i = pular(s_, pular(s_, i) + 1);
            Gramatica<Reescritor>(s_, *this).valor(i);
            calar();
        }
    }

    void despejar() {
        if (!buf_.empty()) saida_(buf_);
        buf_.clear();
    }

private:
    struct Nivel {
        bool objeto;
        bool primeiro;
    };
    const JsonEnxuto& doc_;
    std::string_view s_;
    const std::function<void(std::string_view)>& saida_;
    size_t bloco_;
    std::string buf_;
    std::vector<Nivel> niveis_;
    // Silent from a member's key to the end of its value (the member's object
    // is then `nivel_mudo_` levels deep).
    bool mudo_ = false;
    size_t nivel_mudo_ = 0;

    void calar() {
        mudo_ = true;
        nivel_mudo_ = niveis_.size();
    }
    void fim_de_valor() {
        if (niveis_.size() == nivel_mudo_) mudo_ = false;
    }
    void antes_de_valor() {
        if (niveis_.empty() || niveis_.back().objeto) return;
        Nivel& n = niveis_.back();
        if (!n.primeiro) buf_ += ", ";
        n.primeiro = false;
    }
    void despejar_se_cheio() {
        if (buf_.size() >= bloco_) despejar();
    }
};

}  // namespace

JsonEnxuto::JsonEnxuto(std::string texto) : texto_(std::move(texto)) {
    if (texto_.size() >= (uint64_t(1) << 32)) throw Falha("texto JSON grande demais (4 GiB ou mais)", TipoErro::valor);
    Indexador ix(texto_);
    Gramatica<Indexador>(texto_, ix).ler();
    omitidas_ = std::move(ix.omitidas);
    trocas_ = std::move(ix.trocas);
    std::sort(trocas_.begin(), trocas_.end());
}

bool JsonEnxuto::objeto() const {
    const size_t i = pular(texto_, 0);
    return i < texto_.size() && texto_[i] == '{';
}

bool JsonEnxuto::omitida(size_t posicao) const {
    return !omitidas_.empty() && (omitidas_[posicao / 64] >> (posicao % 64)) & 1;
}

std::optional<size_t> JsonEnxuto::troca(size_t posicao) const {
    if (trocas_.empty()) return std::nullopt;
    const auto it = std::lower_bound(trocas_.begin(), trocas_.end(), std::make_pair(static_cast<uint32_t>(posicao), uint32_t{0}));
    if (it == trocas_.end() || it->first != posicao) return std::nullopt;
    return it->second;
}

void JsonEnxuto::escrever(const std::function<void(std::string_view)>& saida, size_t bloco) const {
    Reescritor r(*this, texto_, saida, std::max<size_t>(bloco, 1));
    Gramatica<Reescritor>(texto_, r).valor(pular(texto_, 0));
    r.despejar();
}

std::string JsonEnxuto::escrever() const {
    std::string r;
    escrever([&](std::string_view p) { r.append(p); });
    return r;
}

}  // namespace davu
