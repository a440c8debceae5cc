// Configuration of the agent: data folder, environment defaults, port
// variables and the access key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "comum/programa.h"
#include "agente/configuracao_agente.h"
#include "apoio_agente.h"
#include "tests/apoio/plataforma.h"
#include "comum/erros.h"

namespace davu {
namespace {

namespace fs = std::filesystem;
using teste::PastaTemp;

// Sets or removes environment variables for one test and restores them after.
class AmbienteTeste {
public:
    // nullopt removes the variable while "" leaves it set but empty, a difference several tests
    // depend on. It may be called repeatedly for one name.
    void definir(const char* nome, const std::optional<std::string>& valor) {
        // Only the first call for a name saves its value; a later one would otherwise record the
        // test's own setting as the original.
        if (!salvos_.count(nome)) salvos_[nome] = ler_variavel(nome);
        if (valor)
            davu::definir_variavel(nome, valor->c_str());
        else
            davu::remover_variavel(nome);
    }
    // Runs even when an ASSERT leaves the test early. A variable that was absent before is removed
    // again, not set to an empty string.
    ~AmbienteTeste() {
        for (const auto& [nome, valor] : salvos_) {
            if (valor)
                davu::definir_variavel(nome.c_str(), valor->c_str());
            else
                davu::remover_variavel(nome.c_str());
        }
    }

private:
    // Value of each touched variable before the test; nullopt means it did not exist.
    std::map<std::string, std::optional<std::string>> salvos_;
};

TEST(ConfiguracaoAgente, PastaDeDadosPelaOrdemDasVariaveis) {
    PastaTemp t;
    AmbienteTeste amb;
    // Set first so that the last fallback also lands inside the temporary folder.
    amb.definir(teste::VARIAVEL_PASTA_PESSOAL, (t / "casa").string());

    amb.definir("DAVU_DATA", (t / "d").string());
    amb.definir("LOCALAPPDATA", (t / "l").string());
    EXPECT_EQ(escolher_pasta_dados(), t / "d");

    amb.definir("DAVU_DATA", "");  // empty counts as missing
    EXPECT_EQ(escolher_pasta_dados(), t / "l" / "ORVELA Davu");

    // With DAVU_DATA absent and LOCALAPPDATA empty, both are passed over and the personal folder
    // is used.
    amb.definir("DAVU_DATA", std::nullopt);
    amb.definir("LOCALAPPDATA", "");
    EXPECT_EQ(escolher_pasta_dados(), t / "casa" / "ORVELA Davu");

    amb.definir("DAVU_DATA", "relativa/x");  // used unchanged
    EXPECT_EQ(escolher_pasta_dados(), fs::path("relativa/x"));
}

TEST(ConfiguracaoAgente, CriaPastaComPaisOuFalha) {
    PastaTemp t;
    const fs::path funda = t / "a" / "b" / "c";
    criar_pasta_dados(funda);
    EXPECT_TRUE(fs::is_directory(funda));
    EXPECT_NO_THROW(criar_pasta_dados(funda));  // an existing folder is accepted

    teste::escrever(t / "arquivo", "x");
    // The path exists but is a regular file, so existence alone is not enough; the next case has
    // that file as a parent.
    EXPECT_THROW(criar_pasta_dados(t / "arquivo"), Falha);
    EXPECT_THROW(criar_pasta_dados(t / "arquivo" / "dentro"), Falha);
}

TEST(ConfiguracaoAgente, DadosPadraoSoQuandoAusente) {
    PastaTemp t;
    AmbienteTeste amb;
    amb.definir("DAVU_BASE", "/x");

    // Going through amb also records the earlier value, so what definir_padroes_ambiente writes
    // itself is undone at the end.
    amb.definir("DAVU_DADOS", std::nullopt);
    definir_padroes_ambiente(t.caminho(), t / "app");
    EXPECT_EQ(ler_variavel("DAVU_DADOS"), (t / "dados").string());
    EXPECT_FALSE(fs::exists(t / "dados"));  // not created here

    // An empty value is kept here, unlike DAVU_BASE, where empty is replaced by the default. The
    // comparison also fails if the variable is absent.
    amb.definir("DAVU_DADOS", "");
    definir_padroes_ambiente(t.caminho(), t / "app");
    EXPECT_EQ(ler_variavel("DAVU_DADOS"), "");

    amb.definir("DAVU_DADOS", "/meus");
    definir_padroes_ambiente(t.caminho(), t / "app");
    EXPECT_EQ(ler_variavel("DAVU_DADOS"), "/meus");
}

TEST(ConfiguracaoAgente, BasePeloManifesto) {
    PastaTemp t;
    AmbienteTeste amb;
    amb.definir("DAVU_DADOS", "/d");
    const fs::path data = t / "data", app = t / "app";
    const fs::path na_data = data / "base_compacta", no_app = app / "validador" / "base_compacta";
    // DAVU_BASE is reset before each call, because the value written by the previous call is
    // non-empty and would be kept.
    auto base = [&](const std::optional<std::string>& antes) {
        amb.definir("DAVU_BASE", antes);
        definir_padroes_ambiente(data, app);
        return ler_variavel("DAVU_BASE").value_or("<ausente>");
    };

    // Neither has a manifest: the data folder's, although it does not exist.
    EXPECT_EQ(base(std::nullopt), na_data.string());
    fs::create_directories(na_data);
    EXPECT_EQ(base(""), na_data.string());

    // Now only the program's folder has a manifest, so it wins although the data folder's base
    // exists.
    teste::escrever(no_app / "manifesto.json", "{}");
    EXPECT_EQ(base(std::nullopt), no_app.string());
    // Only presence counts: a folder of that name too.
    fs::create_directories(na_data / "manifesto.json");
    // Both places now have a manifest, and the data folder takes precedence.
    EXPECT_EQ(base(std::nullopt), na_data.string());

    // A non-empty value is kept and not tested.
    EXPECT_EQ(base("/nao/existe"), "/nao/existe");
}

TEST(ConfiguracaoAgente, PortasDoAmbiente) {
    AmbienteTeste amb;
    struct Caso {
        std::optional<std::string> valor;
        int64_t esperado;
    };
    // The default serves only an absent or empty value. Surrounding spaces and a sign are
    // accepted, and the range is not checked here: -1 and 70000 come back as they are.
    for (const Caso& c : std::vector<Caso>{{std::nullopt, 47777}, {"", 47777}, {" 8080 ", 8080}, {"+81", 81},
                                            {"-1", -1}, {"70000", 70000}, {"0", 0}}) {
        amb.definir("DAVU_HTTP_PORTA", c.valor);
        EXPECT_EQ(porta_do_ambiente("DAVU_HTTP_PORTA", 47777), c.esperado) << c.valor.value_or("<ausente>");
    }
    // A lone space is an error, not an empty value, and the number must fill the whole text: "80a"
    // does not yield 80.
    for (const char* ruim : {"abc", " ", "80a", "8.0", "0x50"}) {
        amb.definir("DAVU_HUB_PORTA", ruim);
        EXPECT_THROW(porta_do_ambiente("DAVU_HUB_PORTA", 47778), Falha) << ruim;
    }
}

TEST(ConfiguracaoAgente, ChaveNovaDe32Hexadecimais) {
    std::set<std::string> vistas;
    for (int i = 0; i < 20; ++i) {
        const std::string c = gerar_chave();
        ASSERT_EQ(c.size(), 32u);
        EXPECT_EQ(c.find_first_not_of("0123456789abcdef"), std::string::npos) << c;
        vistas.insert(c);
    }
    // The set drops duplicates, so 20 entries mean that no key was repeated.
    EXPECT_EQ(vistas.size(), 20u);
}

TEST(ConfiguracaoAgente, ProgramaNaPastaDoExecutavel) {
    const fs::path p = pasta_do_programa();
    EXPECT_TRUE(p.is_absolute());
    // canonical resolves symbolic links, so pasta_do_programa must return the resolved folder too.
    EXPECT_EQ(p, fs::canonical(teste::executavel_do_teste()).parent_path());
}

}  // namespace
}  // namespace davu
