// The lean form of a JSON document: the same bytes as the document written
// anew, the same errors, and little memory beyond the text.
#include <gtest/gtest.h>

#include <malloc.h>
#ifdef _WIN32
#define malloc_usable_size _msize  // the size the allocator gave a block
#endif

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "comum/erros.h"
#include "comum/json.h"
#include "comum/json_enxuto.h"

// Live and peak bytes of this program's operator new, for the memory test.
namespace {
std::atomic<int64_t> vivos{0}, pico{0};
void* reservar(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const int64_t v = vivos.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                      static_cast<int64_t>(malloc_usable_size(p));
    int64_t m = pico.load();
    while (v > m && !pico.compare_exchange_weak(m, v)) {
    }
    return p;
}
void liberar(void* p) {
    if (!p) return;
    vivos.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}
}  // namespace

void* operator new(size_t n) { return reservar(n); }
void* operator new[](size_t n) { return reservar(n); }
void operator delete(void* p) noexcept { liberar(p); }
void operator delete[](void* p) noexcept { liberar(p); }
void operator delete(void* p, size_t) noexcept { liberar(p); }
void operator delete[](void* p, size_t) noexcept { liberar(p); }

using namespace davu;

namespace {

// What the document form gives: its text or its error.
std::string pelo_documento(const std::string& t) {
    try {
        return escrever_json(ler_json(t));
    } catch (const Falha& e) {
        return std::string("erro: ") + e.what();
    }
}

std::string pela_forma_enxuta(const std::string& t, size_t bloco) {
    try {
        const JsonEnxuto doc(t);
        std::string r;
        doc.escrever([&](std::string_view p) { r.append(p); }, bloco);
        return r;
    } catch (const Falha& e) {
        return std::string("erro: ") + e.what();
    }
}

// Random JSON texts that reach every rule: repeated keys (also spelt with
// escapes, nested, repeated three times), every number form, escapes and
// surrogates, blanks of every kind, deep and empty containers.
class Gerador {
public:
    explicit Gerador(unsigned semente) : r_(semente) {}

    std::string valor(int nivel = 0) {
        const int k = nivel > 5 ? static_cast<int>(r_() % 6) : static_cast<int>(r_() % 9);
        switch (k) {
            case 0: return numero();
            case 1: return texto();
            case 2: return escolher({"true", "false", "null", "NaN", "Infinity", "-Infinity"});
            case 3: return numero();
            case 4: return texto();
            case 5: return escolher({"[]", "{}", "[ ]", "{\n}"});
            case 6:
            case 7: return objeto(nivel);
            default: return lista(nivel);
        }
    }

private:
    std::mt19937 r_;

    std::string escolher(std::initializer_list<const char*> l) { return *(l.begin() + r_() % l.size()); }
    std::string brancos() {
        std::string b;
        while (r_() % 3 == 0) b += escolher({" ", "\t", "\n", "\r", "  "});
        return b;
    }
    std::string numero() {
        return escolher({"0", "-0", "7", "-12", "0.0", "-0.0", "1.50", "2.5E-3", "1e2", "1E+2", "9223372036854775807",
                         "-9223372036854775808", "18446744073709551615", "18446744073709551616",
                         "123456789012345678901234567890", "1e400", "-1e400", "1e-400", "0.1", "100000000000000000.0",
                         "1e-05", "3.14159265358979"});
    }
    std::string texto() {
        return escolher({"\"\"", "\"a\"", "\"ação ✓\"", "\"\\u00e9\"", "\"\\ud83d\\ude00\"", "\"\\ud800\"",
                         "\"tab\\tnl\\n\\\"q\\\" \\\\ \\/\"", "\"\\u0000\"", "\"😀\""});
    }
    std::string chave() {
        return escolher({"\"a\"", "\"b\"", "\"\\u0061\"", "\"c\"", "\"ç\"", "\"\\u00e7\"", "\"\"", "\"a\\n\""});
    }
    std::string objeto(int nivel) {
        const int n = static_cast<int>(r_() % 6);
        std::string s = "{" + brancos();
        for (int i = 0; i < n; ++i) {
            if (i) s += "," + brancos();
            s += chave() + brancos() + ":" + brancos() + valor(nivel + 1) + brancos();
        }
        return s + "}";
    }
    std::string lista(int nivel) {
        const int n = static_cast<int>(r_() % 5);
        std::string s = "[" + brancos();
        for (int i = 0; i < n; ++i) {
            if (i) s += "," + brancos();
            s += valor(nivel + 1) + brancos();
        }
        return s + "]";
    }
};

TEST(JsonEnxuto, MesmosBytesQueODocumentoEscritoDeNovo) {
    const std::vector<std::string> casos = {
        R"({"b": 1, "a": 2, "b": 3, "c": {"x": 1, "x": [2]}})",
        R"({"a": 1, "\u0061": {"x": 1, "x": 2}, "a": {"y": [1, {"z": 0, "z": 9}]}})",
        R"({"a": {"x": 1, "x": 2}, "b": 0, "a": 3})",
        R"([{"k": 1, "k": 2}, {"k": 3}, [], {}])",
        "  \n{\"n\":1.50,\"e\":\"\\u00e9\",\"v\":[1,2.0,{\"z\":null}]}\t",
        "3", "\"x\"", "[]", "-0", "1e400",
    };
    for (const auto& c : casos) EXPECT_EQ(pela_forma_enxuta(c, 1 << 20), pelo_documento(c)) << c;

    // Many keys, repeated far apart.
    std::string grande = "{";
    for (int k = 0; k < 300; ++k) grande += "\"k" + std::to_string(k % 97) + "\": " + std::to_string(k) + ", ";
    grande += "\"fim\": true}";
    EXPECT_EQ(pela_forma_enxuta(grande, 1 << 20), pelo_documento(grande));

    for (unsigned semente = 1; semente <= 3000; ++semente) {
        const std::string t = Gerador(semente).valor();
        const std::string esperado = pelo_documento(t);
        ASSERT_EQ(pela_forma_enxuta(t, 1 << 20), esperado) << t;
        ASSERT_EQ(pela_forma_enxuta(t, 7), esperado) << t;  // written in small pieces
    }
}

// Broken texts fail with the reader's own message.
TEST(JsonEnxuto, MesmosErros) {
    for (const std::string t : {"", "{", "{\"a\" 1}", "{\"a\": 1,}", "[1 2]", "{\"a\": 1} x", "\xEF\xBB\xBF{}",
                                "{\"a\": \"\xc3\x28\"}", "\"\\x\"", "\"\\u12\"", "\"a\nb\"", "nul", "-"})
        EXPECT_EQ(pela_forma_enxuta(t, 64), pelo_documento(t)) << t;
    EXPECT_EQ(pela_forma_enxuta(std::string(1001, '[') + std::string(1001, ']'), 64),
              pelo_documento(std::string(1001, '[') + std::string(1001, ']')));

    std::mt19937 r(11);
    for (unsigned semente = 1; semente <= 2000; ++semente) {
        std::string t = Gerador(semente).valor();
        if (t.empty()) continue;
        const size_t p = r() % t.size();
        if (r() % 2) {
            t.erase(p, 1);
        } else {
            t.insert(p, 1, "{}[]\",:\\x 0-e."[r() % 14]);
        }
        ASSERT_EQ(pela_forma_enxuta(t, 64), pelo_documento(t)) << t;
    }
}

TEST(JsonEnxuto, TipoDoTopo) {
    EXPECT_TRUE(JsonEnxuto(" {}").objeto());
    EXPECT_FALSE(JsonEnxuto("[{}]").objeto());
    EXPECT_FALSE(JsonEnxuto("\"{\"").objeto());
}

// Beyond the text itself, reading and writing take a small part of its size,
// whatever its shape (the index a sixteenth at most, the writer's pieces a
// few hundred KiB); the document form takes many times it. The memory hook
// hears of what is held, and of all of it given back.
TEST(JsonEnxuto, MemoriaAlemDoTexto) {
    constexpr size_t ALVO = 16 << 20;
    constexpr size_t BLOCO = 256 << 10;
    auto repetir = [](const std::string& abre, const std::string& item, const std::string& fecha,
                      const std::function<std::string(size_t)>& variar) {
        std::string t = abre;
        for (size_t k = 0; t.size() < ALVO; ++k) {
            if (k) t += ",";
            t += variar ? variar(k) : item;
        }
        return t + fecha;
    };
    struct Forma {
        const char* nome;
        std::string texto;
    };
    const std::vector<Forma> formas = {
        {"objetos pequenos", repetir("{\"l\":[", "{\"a\":1,\"b\":\"x\",\"c\":[true,null,2.5]}", "]}", nullptr)},
        {"números", repetir("[", "0", "]", nullptr)},
        {"chaves distintas", repetir("{", "", "}", [](size_t k) { return "\"k" + std::to_string(k) + "\":0"; })},
        {"a mesma chave", repetir("{", "\"a\":0", "}", nullptr)},
        {"um texto", "{\"t\": \"" + std::string(ALVO, 'x') + "\"}"},
        {"um texto de escapes", repetir("[\"", "\\n\\u00e9\\ud83d\\ude00", "\"]", nullptr)},
        {"uma chave longa", "{\"" + std::string(ALVO / 2, 'k') + "\": 1, \"" + std::string(ALVO / 2, 'k') + "\": 2}"},
        {"vetores vazios aninhados", repetir("[", "[[[[]]]]", "]", nullptr)},
    };
    for (const auto& f : formas) {
        std::string copia = f.texto;
        const int64_t antes = vivos.load();
        pico.store(antes);
        size_t escritos = 0;
        int64_t contado = 0, contado_max = 0;
        {
            const JsonEnxuto doc(std::move(copia), [&](int64_t n) { contado_max = std::max(contado_max, contado += n); });
            doc.escrever([&](std::string_view p) { escritos += p.size(); }, BLOCO);
        }
        const double extra = static_cast<double>(pico.load() - antes) / static_cast<double>(f.texto.size());
        EXPECT_LT(extra, 0.1) << f.nome;
        EXPECT_GT(escritos, 0u);
        EXPECT_EQ(contado, 0) << f.nome;
        EXPECT_LE(contado_max, static_cast<int64_t>(f.texto.size() / 16 + (1 << 20))) << f.nome;

        if (std::string(f.nome) == "objetos pequenos" || std::string(f.nome) == "chaves distintas") {
            pico.store(vivos.load());
            const int64_t antes_doc = vivos.load();
            { const Json d = ler_json(f.texto); }
            const double doc = static_cast<double>(pico.load() - antes_doc) / static_cast<double>(f.texto.size());
            EXPECT_GT(doc, 3.0) << f.nome;
        }
    }
}

// More distinct keys than the index holds at once: found in parts of the
// hash space, the repeated ones among them still take their last value at
// their first place, and every spelling of a key is that key.
TEST(JsonEnxuto, MuitasChavesEmPartes) {
    std::string t = "{";
    for (int k = 0; k < 600000; ++k) {
        t += "\"c" + std::to_string(k) + "\": " + std::to_string(k) + ", ";
        if (k % 50000 == 7) t += "\"c" + std::to_string(k / 2) + "\": \"de novo\", ";
        if (k % 100000 == 3) t += "\"\\u0063" + std::to_string(k / 3) + "\": [\"escapada\"], ";
    }
    t += "\"sub\": {\"x\": 1, \"y\": 2, \"x\": 3}, \"c1\": \"último\"}";
    EXPECT_EQ(pela_forma_enxuta(t, 1 << 20), pelo_documento(t));

    // Every key twice, far apart.
    std::string d = "{";
    for (int volta = 0; volta < 2; ++volta)
        for (int k = 0; k < 300000; ++k) d += "\"d" + std::to_string(k) + "\": " + std::to_string(volta) + ", ";
    d += "\"fim\": 0}";
    EXPECT_EQ(pela_forma_enxuta(d, 1 << 20), pelo_documento(d));
}

}  // namespace
