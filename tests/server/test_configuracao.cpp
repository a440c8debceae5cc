// Settings read at start and the rules of the state a context holds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "comum/programa.h"
#include "apoio.h"
#include "tests/apoio/plataforma.h"
#include "server/contexto.h"

namespace davu::teste {
namespace {

TEST(Configuracao, PastasPadraoESite) {
    davu::definir_variavel("DAVU_DADOS", "");
    davu::definir_variavel("DAVU_BASE", "");
    davu::definir_variavel("DAVU_PORTA", " 9001 ");
    for (const std::string site : {"true", " 1", "1 ", "0"}) {
        davu::definir_variavel("DAVU_SITE", site);
        EXPECT_FALSE(ler_configuracao("/prog").site) << site;
    }
    davu::definir_variavel("DAVU_SITE", "1");
    Configuracao c = ler_configuracao("/prog");
    EXPECT_TRUE(c.site);
    EXPECT_EQ(c.porta, 9001);
    EXPECT_EQ(c.dados, caminho_nativo("/prog/dados"));
    EXPECT_EQ(c.salvas, caminho_nativo("/prog/validador/salvas"));
    EXPECT_EQ(c.base_val, caminho_nativo("/prog/validador/base_compacta"));

    davu::definir_variavel("DAVU_DADOS", "/d");
    davu::definir_variavel("DAVU_BASE", "/b");
    davu::definir_variavel("DAVU_PORTA", "");
    davu::remover_variavel("DAVU_SITE");
    c = ler_configuracao("/prog");
    EXPECT_EQ(c.porta, 8777);
    EXPECT_EQ(c.dados, "/d");
    EXPECT_EQ(c.salvas, std::string("/d") + SEPARADOR + "salvas");  // the value as given, joined
    EXPECT_EQ(c.base_val, "/b");
    EXPECT_EQ(c.rest, "https://api.derivws.com");

    davu::definir_variavel("DAVU_PORTA", "oito");
    EXPECT_ANY_THROW(ler_configuracao("/prog"));
    for (const char* v : {"DAVU_DADOS", "DAVU_BASE", "DAVU_PORTA"}) davu::remover_variavel(v);
}

TEST(Configuracao, PortaInvalidaImpedeOInicio) {
    PastaTemp p;
    fs::copy_file(fs::path(DAVU_DIR_BUILD) / "server" / programa("davu_server"), p / programa("davu_server"));
    Processo proc({(p / programa("davu_server")).string()}, {{"DAVU_PORTA", "abc"}});
    EXPECT_EQ(proc.esperar(), std::optional<int>(1));
}

// Each context has its state of its own: a store of 40 analyses (3 in site mode).
TEST(Estado, AnalisesGuardamAs40MaisNovas) {
    Contexto ctx{Configuracao{}};
    auto& o = ctx.OCORR;
    EXPECT_EQ(o.capacidade(), 40u);
    Configuracao site;
    site.site = true;
    EXPECT_EQ(Contexto(site).OCORR.capacidade(), 3u);
    for (int i = 0; i < 41; ++i) o.inserir(std::to_string(i), std::make_shared<const Json>(Json::array({i})));
    EXPECT_EQ(o.tamanho(), 40u);
    EXPECT_FALSE(o.contem("0"));
    EXPECT_EQ(*o.buscar("40"), Json::array({40}));
    // A repeated id takes the new list but keeps its place, so it leaves first.
    o.inserir("1", std::make_shared<const Json>(Json::array()));
    EXPECT_EQ(*o.buscar("1"), Json::array());
    o.inserir("nova", std::make_shared<const Json>(Json::array()));
    EXPECT_FALSE(o.contem("1"));
    EXPECT_TRUE(o.contem("2"));
    EXPECT_EQ(o.tamanho(), 40u);
    o.esvaziar();
    EXPECT_EQ(o.tamanho(), 0u);
}

TEST(Estado, ValidadorCarregadoUmaVez) {
    Contexto ctx{Configuracao{}};
    std::vector<std::thread> ts;
    std::atomic<int> prontos{0};
    std::vector<const Validador*> vistos(16);
    for (int i = 0; i < 16; ++i)
        ts.emplace_back([&, i] {
            ++prontos;
            while (prontos.load() < 16) {
            }
            vistos[i] = &ctx._backtest();
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(ctx.cargas_validador(), 1);
    for (auto* v : vistos) EXPECT_EQ(v, vistos[0]);
    EXPECT_TRUE(vistos[0]->eh_mercado("1HZ100V"));
    EXPECT_FALSE(vistos[0]->eh_mercado("r_10"));
}

}  // namespace
}  // namespace davu::teste
