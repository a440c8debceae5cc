#include "comum/json_enxuto.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <unordered_map>

#include "comum/json_gramatica.h"

namespace davu {

using json_interno::Gramatica;
using json_interno::LeitorTexto;
using json_interno::mesmo_texto;
using json_interno::pular;

namespace {

// ---- the hash of a key of an object ----

uint64_t fmix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// Drawn once per process, so that no text can be made to collide on purpose.
uint64_t semente() {
    static const uint64_t s = [] {
        std::random_device rd;
        return (static_cast<uint64_t>(rd()) << 32) ^ rd();
    }();
    return s;
}

// Accumulates bytes eight at a time, in little-endian order, whatever the
// pieces they come in.
class Mistura {
public:
    explicit Mistura(uint64_t h) : h_(h) {}
    void bytes(std::string_view p) {
        size_t i = 0;
        while (k_ && i < p.size()) um(static_cast<unsigned char>(p[i++]));
        for (; i + 8 <= p.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, p.data() + i, 8);
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
            passo(w);
        }
        while (i < p.size()) um(static_cast<unsigned char>(p[i++]));
        total_ += p.size();
    }
    uint64_t fim() {
        passo(palavra_);
        return fmix(h_ ^ total_);
    }

private:
    void um(unsigned char c) {
        palavra_ |= static_cast<uint64_t>(c) << (8 * k_);
        if (++k_ == 8) {
            passo(palavra_);
            palavra_ = 0;
            k_ = 0;
        }
    }
    void passo(uint64_t w) { h_ = std::rotl((h_ ^ w) * 0x87c37b91114253d5ULL, 31) * 0x4cf5ad432745937fULL; }

    uint64_t h_, palavra_ = 0, total_ = 0;
    unsigned k_ = 0;
};

// Of the decoded text of the key whose opening quote is at `aspas` (its
// closing quote just before `fim`), in the object that opens at `objeto`:
// the same for every spelling of the same text, escapes or not.
uint64_t hash_chave(std::string_view s, size_t aspas, size_t fim, uint32_t objeto) {
    Mistura m(semente() ^ fmix(objeto + 0x9E3779B97F4A7C15ULL));
    const std::string_view cru = s.substr(aspas + 1, fim - aspas - 2);
    if (cru.find('\\') == std::string_view::npos) {
        m.bytes(cru);
    } else {
        LeitorTexto leitor(s, aspas);
        std::string_view p;
        while (leitor.proximo(p)) m.bytes(p);
    }
    return m.fim();
}

// How many distinct values were seen, within a few percent (HyperLogLog,
// 4096 registers).
class Cardinalidade {
public:
    void ver(uint64_t h) {
        const size_t j = h >> 52;
        const auto rho = static_cast<uint8_t>(std::countl_zero((h << 12) | (uint64_t(1) << 11)) + 1);
        r_[j] = std::max(r_[j], rho);
    }
    double estimativa() const {
        constexpr double m = 4096;
        double soma = 0;
        int zeros = 0;
        for (const uint8_t x : r_) {
            soma += std::ldexp(1.0, -x);
            zeros += x == 0;
        }
        const double e = 0.7213 / (1 + 1.079 / m) * m * m / soma;
        return e <= 2.5 * m && zeros ? m * std::log(m / zeros) : e;
    }

private:
    std::array<uint8_t, 4096> r_{};
};

// A vector whose growth is told to the memory hook first.
template <class T>
class Contado {
public:
    explicit Contado(const std::function<void(int64_t)>& contar) : contar_(contar) {}
    ~Contado() { liberar(); }
    void reservar(size_t n) {
        if (n <= v.capacity()) return;
        const int64_t antes = static_cast<int64_t>(v.capacity() * sizeof(T));
        contar_(static_cast<int64_t>(n * sizeof(T)) - antes);
        v.reserve(n);
    }
    void push_back(const T& x) {
        if (v.size() == v.capacity()) reservar(std::max<size_t>(16, v.capacity() * 2));
        v.push_back(x);
    }
    void liberar() {
        const int64_t n = static_cast<int64_t>(v.capacity() * sizeof(T));
        std::vector<T>().swap(v);
        if (n) contar_(-n);
    }
    std::vector<T> v;

private:
    const std::function<void(int64_t)>& contar_;
};

// The containers open at a point of a pass: the innermost is the object of
// the next key.
// The containers open at a point of a later pass, each marked when it is one
// of the large objects (`grandes`, sorted), whose keys those passes look at.
class Pilha {
public:
    explicit Pilha(const std::vector<uint32_t>& grandes) : grandes_(grandes) {}
    void abrir(bool objeto, size_t posicao) {
        const auto p = static_cast<uint32_t>(posicao);
        p_.push_back({p, objeto && std::binary_search(grandes_.begin(), grandes_.end(), p)});
    }
    void fechar() { p_.pop_back(); }
    uint32_t topo() const { return p_.back().posicao; }
    bool no_grande() const { return p_.back().grande; }

private:
    struct Nivel {
        uint32_t posicao;
        bool grande;
    };
    const std::vector<uint32_t>& grandes_;
    std::vector<Nivel> p_;
};

// The first pass: checks the text and hashes the keys of the objects open at
// each point. An object that closes within the budget is resolved then: its
// keys sorted by hash and text, each run of one key a repeated key. When the
// keys of the open objects fill the budget, those objects are large: their
// keys are left to the later passes, in parts of the hash space.
class Indexador {
public:
    static constexpr bool CONVERTE = false;
    static constexpr bool BRUTO = true;

    Indexador(std::string_view s, Contado<uint64_t>& registros, size_t capacidade,
              Contado<JsonEnxuto::Repetida>& grupos, std::vector<uint32_t>& grandes)
        : s_(s), registros_(registros), cap_(capacidade), grupos_(grupos), grandes_(grandes) {}

    void abrir(bool objeto, size_t posicao) {
        pilha_.push_back({static_cast<uint32_t>(posicao), objeto, false, registros_.v.size()});
    }
    void chave_bruta(size_t posicao, size_t fim) {
        if (registros_.v.size() == cap_) {
            // Every open object becomes large; their keys so far go.
            for (Nivel& n : pilha_) n.grande = n.grande || n.objeto;
            chaves_grandes += registros_.v.size();
            registros_.v.clear();
            for (Nivel& n : pilha_) n.inicio = 0;
        }
        Nivel& n = pilha_.back();
        if (n.grande) {
            ++chaves_grandes;
            return;
        }
        const auto h = static_cast<uint32_t>(hash_chave(s_, posicao, fim, 0) >> 32);
        registros_.v.push_back((static_cast<uint64_t>(h) << 32) | static_cast<uint32_t>(posicao));
    }
    void texto_bruto(size_t) {}
    void fechar() {
        const Nivel n = pilha_.back();
        pilha_.pop_back();
        if (!n.objeto) return;
        if (n.grande) {
            grandes_.push_back(n.posicao);
            return;
        }
        if (registros_.v.size() - n.inicio >= 2) resolver(n);
        registros_.v.resize(n.inicio);
    }

    size_t chaves_grandes = 0;

private:
    struct Nivel {
        uint32_t posicao;
        bool objeto, grande;
        size_t inicio;  // of its keys in the records
    };
    std::string_view s_;
    Contado<uint64_t>& registros_;
    size_t cap_;
    Contado<JsonEnxuto::Repetida>& grupos_;
    std::vector<uint32_t>& grandes_;
    std::vector<Nivel> pilha_;

    // By hash, then (for equal hashes) by the key's text, then by position:
    // each run of one key is in text order, its first and last members at its ends.
    void resolver(const Nivel& n) {
        const auto b = registros_.v.begin() + static_cast<std::ptrdiff_t>(n.inicio), e = registros_.v.end();
        auto texto = [this](uint64_t r, uint64_t o) { return json_interno::comparar_textos(s_, r & 0xFFFFFFFFu, o & 0xFFFFFFFFu); };
        std::sort(b, e, [&](uint64_t x, uint64_t y) {
            if ((x >> 32) != (y >> 32)) return x < y;
            const int c = texto(x, y);
            return c != 0 ? c < 0 : x < y;
        });
        for (auto i = b; i != e;) {
            auto j = i + 1;
            while (j != e && (*j >> 32) == (*i >> 32) && texto(*j, *i) == 0) ++j;
            if (j - i >= 2) {
                const auto primeira = static_cast<uint32_t>(*i), ultima = static_cast<uint32_t>(*(j - 1));
                const size_t fim = LeitorTexto(s_, primeira).pular();
                grupos_.push_back({hash_chave(s_, primeira, fim, n.posicao), n.posicao, primeira, ultima});
            }
            i = j;
        }
    }
};

// Which of `partes` equal ranges of the hash space `h` falls in.
uint64_t parte_de(uint64_t h, uint64_t partes) { return ((h >> 32) * partes) >> 32; }

// What a candidate is made of: its part and the low 32 bits of the hash.
uint64_t candidato(uint64_t h, uint64_t partes) { return (parte_de(h, partes) << 32) | static_cast<uint32_t>(h); }

// A pass that hashes every key and keeps, of those whose hash falls in one
// part of the hash space, the low 32 bits; when the buffer fills, it is sorted
// and each value kept once, and the values seen twice are set aside.
class Coletor : public Pilha {
public:
    static constexpr bool CONVERTE = false;
    static constexpr bool BRUTO = true;

    Coletor(std::string_view s, const std::vector<uint32_t>& grandes, std::vector<uint32_t>& buf, size_t capacidade,
            uint64_t parte, uint64_t partes, Cardinalidade* cardinalidade)
        : Pilha(grandes),
          s_(s),
          buf_(buf),
          cap_(capacidade),
          parte_(parte),
          partes_(partes),
          cardinalidade_(cardinalidade) {}

    void chave_bruta(size_t posicao, size_t fim) {
        if (!no_grande()) return;
        const uint64_t h = hash_chave(s_, posicao, fim, topo());
        if (cardinalidade_) cardinalidade_->ver(h);
        if (!coletando || parte_de(h, partes_) != parte_) return;
        buf_.push_back(static_cast<uint32_t>(h));
        if (buf_.size() == cap_) compactar();
    }
    void texto_bruto(size_t) {}

    // Sorts and keeps each value once; stops collecting when the distinct
    // values fill too much of the buffer to go on (the part must be smaller).
    void compactar() {
        std::sort(buf_.begin(), buf_.end());
        size_t w = 0;
        for (size_t i = 0; i < buf_.size();) {
            size_t j = i + 1;
            while (j < buf_.size() && buf_[j] == buf_[i]) ++j;
            if (j - i >= 2) repetidos.push_back(buf_[i]);
            buf_[w++] = buf_[i];
            i = j;
        }
        buf_.resize(w);
        if (w > cap_ / 4 * 3) coletando = false;
    }

    // The last compaction; true when every key of the part was kept.
    bool concluir() {
        const bool completo = coletando;
        compactar();
        return completo;
    }

    bool coletando = true;
    std::vector<uint32_t> repetidos;  // few: one per compaction per repeated value

private:
    std::string_view s_;
    std::vector<uint32_t>& buf_;
    size_t cap_;
    uint64_t parte_, partes_;
    Cardinalidade* cardinalidade_;
};

// The pass that turns the candidates (hashes seen twice in their part, by
// their part and low 32 bits) into the repeated keys: each key whose hash
// makes a candidate is checked against the members of its object with the
// same text.
class Resolvedor : public Pilha {
public:
    static constexpr bool CONVERTE = false;
    static constexpr bool BRUTO = true;
    static constexpr uint32_t NADA = UINT32_MAX;

    Resolvedor(std::string_view s, const std::vector<uint32_t>& grandes, const std::vector<uint64_t>& candidatos,
               uint64_t partes, Contado<JsonEnxuto::Repetida>& grupos)
        : Pilha(grandes), s_(s), candidatos_(candidatos), partes_(partes), grupos_(grupos) {}

    void chave_bruta(size_t posicao, size_t fim) {
        if (!no_grande()) return;
        const auto pos = static_cast<uint32_t>(posicao);
        const uint64_t h = hash_chave(s_, posicao, fim, topo());
        const uint64_t c = candidato(h, partes_);
        const auto it = std::lower_bound(candidatos_.begin(), candidatos_.end(), c);
        if (it == candidatos_.end() || *it != c) return;
        JsonEnxuto::Repetida& g = grupos_.v[static_cast<size_t>(it - candidatos_.begin())];
        if (g.primeira == NADA) {
            g = {h, topo(), pos, pos};
            return;
        }
        if (mesmo_grupo(g, h, pos)) {
            g.ultima = pos;
            return;
        }
        // Another key under the same candidate (a chance of one in about
        // 2^32 per pair of keys of the part).
        auto [de, ate] = outros_.equal_range(c);
        for (auto o = de; o != ate; ++o) {
            JsonEnxuto::Repetida& r = grupos_.v[o->second];
            if (mesmo_grupo(r, h, pos)) {
                r.ultima = pos;
                return;
            }
        }
        outros_.emplace(c, grupos_.v.size());
        grupos_.push_back({h, topo(), pos, pos});
    }
    void texto_bruto(size_t) {}

private:
    bool mesmo_grupo(const JsonEnxuto::Repetida& g, uint64_t h, uint32_t pos) const {
        return g.hash == h && g.objeto == topo() && mesmo_texto(s_, g.primeira, pos);
    }

    std::string_view s_;
    const std::vector<uint64_t>& candidatos_;
    uint64_t partes_;
    Contado<JsonEnxuto::Repetida>& grupos_;
    std::unordered_multimap<uint64_t, size_t> outros_;
};

// The writer's form, written piece by piece; strings decoded and written a
// piece at a time, so that the buffer stays about `bloco`.
class Reescritor {
public:
    static constexpr bool CONVERTE = true;
    static constexpr bool BRUTO = true;

    Reescritor(const JsonEnxuto& doc, std::string_view s, const std::function<void(std::string_view)>& saida,
               size_t bloco)
        : doc_(doc), s_(s), saida_(saida), bloco_(bloco) {
        buf_.reserve(bloco_ + 64);
    }

    void abrir(bool objeto, size_t posicao) {
        if (!mudo_) {
            antes_de_valor();
            buf_.push_back(objeto ? '{' : '[');
        }
        niveis_.push_back(Nivel{objeto, true, static_cast<uint32_t>(posicao), objeto && doc_.tem_repetidas(posicao)});
    }
    void fechar() {
        const bool objeto = niveis_.back().objeto;
        niveis_.pop_back();
        if (mudo_) {
            fim_de_valor();
            return;
        }
        buf_.push_back(objeto ? '}' : ']');
        despejar_se_cheio(0);
    }
    void escalar(Json&& v) {
        if (mudo_) {
            fim_de_valor();
            return;
        }
        antes_de_valor();
        acrescentar_json(buf_, v);
        despejar_se_cheio(0);
    }
    void texto_bruto(size_t posicao) {
        if (mudo_) {
            fim_de_valor();
            return;
        }
        antes_de_valor();
        texto(posicao);
    }
    void chave_bruta(size_t posicao, size_t fim) {
        if (mudo_) return;
        Nivel& n = niveis_.back();
        const JsonEnxuto::Repetida* r = n.repetidas ? doc_.repetida(n.posicao, posicao, fim) : nullptr;
        if (r && r->primeira != posicao) {
            calar();  // a repeated key after its first: left out
            return;
        }
        if (!n.primeiro) buf_ += ", ";
        n.primeiro = false;
        texto(posicao);
        buf_ += ": ";
        if (r) {
            // The last value of this key, here; then this member's own value is skipped.
            size_t i = LeitorTexto(s_, r->ultima).pular();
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
        uint32_t posicao;
        bool repetidas;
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

    // The string whose opening quote is at `posicao`, a piece at a time (a
    // piece grows at most six times, each byte an escape).
    void texto(size_t posicao) {
        buf_.push_back('"');
        LeitorTexto leitor(s_, posicao);
        std::string_view p;
        while (leitor.proximo(p)) {
            despejar_se_cheio(6 * p.size());
            json_interno::escrever_conteudo_texto(buf_, p);
        }
        buf_.push_back('"');
        despejar_se_cheio(0);
    }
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
    // Flushes when what is there and `a_seguir` more would pass the block.
    void despejar_se_cheio(size_t a_seguir) {
        if (buf_.size() + a_seguir >= bloco_) despejar();
    }
};

// The repeated keys of the large objects, into `grupos`.
void procurar_nos_grandes(std::string_view texto_, const std::function<void(int64_t)>& conta, size_t cap,
                          const std::vector<uint32_t>& grandes, Contado<JsonEnxuto::Repetida>& grupos) {
    using Repetida = JsonEnxuto::Repetida;
    Contado<uint32_t> buf(conta);
    buf.reservar(cap);
    Contado<uint64_t> candidatos(conta);
    uint64_t partes = 1;
    auto juntar = [&](Coletor& c, uint64_t parte) {
        std::sort(c.repetidos.begin(), c.repetidos.end());
        c.repetidos.erase(std::unique(c.repetidos.begin(), c.repetidos.end()), c.repetidos.end());
        for (const uint32_t v : c.repetidos) candidatos.push_back((parte << 32) | v);
        buf.v.clear();
    };
    const size_t inicio = pular(texto_, 0);
    Cardinalidade cardinalidade;
    Coletor todas(texto_, grandes, buf.v, cap, 0, 1, &cardinalidade);
    Gramatica<Coletor>(texto_, todas).valor(inicio);
    if (todas.concluir()) {
        juntar(todas, 0);
    } else {
        // Parts of about 60 % of the buffer, by the number of distinct keys;
        // an estimate that falls short takes twice the parts, from the start.
        buf.v.clear();
        partes = static_cast<uint64_t>(std::ceil(cardinalidade.estimativa() * 1.05 / (0.6 * static_cast<double>(cap))));
        partes = std::max<uint64_t>(partes, 2);
        for (uint64_t parte = 0; parte < partes; ++parte) {
            Coletor c(texto_, grandes, buf.v, cap, parte, partes, nullptr);
            Gramatica<Coletor>(texto_, c).valor(inicio);
            if (!c.concluir()) {
                if (partes >= (uint64_t(1) << 30)) throw Falha("chaves demais para indexar", TipoErro::valor);
                partes *= 2;
                parte = UINT64_MAX;  // from the first part again
                candidatos.v.clear();
                buf.v.clear();
                continue;
            }
            juntar(c, parte);
        }
    }
    buf.liberar();
    if (candidatos.v.empty()) return;
    std::sort(candidatos.v.begin(), candidatos.v.end());

    Contado<Repetida> achados(conta);
    achados.reservar(candidatos.v.size());
    achados.v.assign(candidatos.v.size(), Repetida{0, 0, Resolvedor::NADA, Resolvedor::NADA});
    {
        Resolvedor r(texto_, grandes, candidatos.v, partes, achados);
        Gramatica<Resolvedor>(texto_, r).valor(inicio);
    }
    candidatos.liberar();
    grupos.reservar(grupos.v.size() + achados.v.size());
    for (const Repetida& x : achados.v)
        if (x.primeira != x.ultima) grupos.v.push_back(x);
}

}  // namespace

JsonEnxuto::JsonEnxuto(std::string texto, Memoria memoria) : dono_(std::move(texto)), memoria_(std::move(memoria)) {
    texto_ = dono_;
    indexar();
}

JsonEnxuto::JsonEnxuto(TextoReservado texto, Memoria memoria)
    : reservado_(std::move(texto)), memoria_(std::move(memoria)) {
    texto_ = reservado_.texto();
    indexar();
}

JsonEnxuto::~JsonEnxuto() {
    if (contado_ && memoria_) memoria_(-contado_);
}

void JsonEnxuto::contar(int64_t n) {
    if (memoria_) memoria_(n);
    contado_ += n;
}

// The repeated keys of every object, within a budget of about a sixteenth of
// the text: the first pass checks the text and resolves every object that
// closes within the budget (all of them, in most documents). The keys of the
// large objects are then hashed, with the object they belong to, in one more
// pass that keeps the hashes while they fit in the budget, once each; when
// they do not, the hash space is cut into as many parts as the number of
// distinct keys calls for, one pass each. One last pass, only when some hash
// was seen twice, finds those keys.
void JsonEnxuto::indexar() {
    if (texto_.size() >= (uint64_t(1) << 32)) throw Falha("texto JSON grande demais (4 GiB ou mais)", TipoErro::valor);
    const std::function<void(int64_t)> conta = [this](int64_t n) { contar(n); };
    const size_t orcamento = memoria_prevista(texto_.size());

    Contado<Repetida> grupos(conta);
    std::vector<uint32_t> grandes;
    size_t chaves_grandes = 0;
    {
        Contado<uint64_t> registros(conta);
        registros.reservar(orcamento / sizeof(uint64_t));
        Indexador ix(texto_, registros, orcamento / sizeof(uint64_t), grupos, grandes);
        Gramatica<Indexador>(texto_, ix).ler();
        chaves_grandes = ix.chaves_grandes;
    }
    std::sort(grandes.begin(), grandes.end());
    if (chaves_grandes >= 2) procurar_nos_grandes(texto_, conta, orcamento / sizeof(uint32_t), grandes, grupos);

    // Only the keys seen twice in their object; by hash for the writer.
    auto& g = grupos.v;
    g.erase(std::remove_if(g.begin(), g.end(), [](const Repetida& x) { return x.primeira == x.ultima; }), g.end());
    std::sort(g.begin(), g.end(), [](const Repetida& a, const Repetida& b) { return a.hash < b.hash; });
    Contado<uint32_t> objetos(conta);
    objetos.reservar(g.size());
    for (const Repetida& x : g) objetos.v.push_back(x.objeto);
    std::sort(objetos.v.begin(), objetos.v.end());
    objetos.v.erase(std::unique(objetos.v.begin(), objetos.v.end()), objetos.v.end());
    // Kept, and still counted, until the object goes.
    repetidas_ = std::move(g);
    objetos_ = std::move(objetos.v);
}

size_t JsonEnxuto::memoria_prevista(size_t tamanho) { return std::max<size_t>(size_t(1) << 20, tamanho / 16); }

bool JsonEnxuto::objeto() const {
    const size_t i = pular(texto_, 0);
    return i < texto_.size() && texto_[i] == '{';
}

bool JsonEnxuto::tem_repetidas(size_t objeto) const {
    return std::binary_search(objetos_.begin(), objetos_.end(), static_cast<uint32_t>(objeto));
}

const JsonEnxuto::Repetida* JsonEnxuto::repetida(size_t objeto, size_t posicao, size_t fim) const {
    const uint64_t h = hash_chave(texto_, posicao, fim, static_cast<uint32_t>(objeto));
    auto it = std::lower_bound(repetidas_.begin(), repetidas_.end(), h,
                               [](const Repetida& r, uint64_t x) { return r.hash < x; });
    for (; it != repetidas_.end() && it->hash == h; ++it)
        if (it->objeto == objeto && mesmo_texto(texto_, it->primeira, posicao)) return &*it;
    return nullptr;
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
