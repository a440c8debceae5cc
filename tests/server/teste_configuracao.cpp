// Settings read at start and the rules of the state a context holds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "apoio.h"
#include "server/contexto.h"

namespace davu::teste {
namespace {

// The environment belongs to the whole process, so each step sets the variables it depends on, and
// the loop at the end removes the three that are still set.
TEST(Configuracao, PastasPadraoESite) {
    ::setenv("DAVU_DADOS", "", 1);
    ::setenv("DAVU_BASE", "", 1);
    ::setenv("DAVU_PORTA", " 9001 ", 1);
    // Site mode needs the exact text "1". Blanks around it are not trimmed here, though they are
    // around the port.
    for (const std::string site : {"true", " 1", "1 ", "0"}) {
        ::setenv("DAVU_SITE", site.c_str(), 1);
        EXPECT_FALSE(ler_configuracao("/prog").site) << site;
    }
    ::setenv("DAVU_SITE", "1", 1);
    Configuracao c = ler_configuracao("/prog");
    EXPECT_TRUE(c.site);
    EXPECT_EQ(c.porta, 9001);
    EXPECT_EQ(c.dados, "/prog/dados");
    // With no data folder given, the saved files sit under validador and not under dados; once
    // DAVU_DADOS is set they move inside it, as /d/salvas below.
    EXPECT_EQ(c.salvas, "/prog/validador/salvas");
    EXPECT_EQ(c.base_val, "/prog/validador/base_compacta");

    ::setenv("DAVU_DADOS", "/d", 1);
    ::setenv("DAVU_BASE", "/b", 1);
    ::setenv("DAVU_PORTA", "", 1);
    ::unsetenv("DAVU_SITE");
    c = ler_configuracao("/prog");
    // An empty port counts as not given and yields the default, while text that is no number
    // throws.
    EXPECT_EQ(c.porta, 8777);
    EXPECT_EQ(c.dados, "/d");
    EXPECT_EQ(c.salvas, "/d/salvas");
    EXPECT_EQ(c.base_val, "/b");
    EXPECT_EQ(c.rest, "https://api.derivws.com");

    ::setenv("DAVU_PORTA", "oito", 1);
    EXPECT_ANY_THROW(ler_configuracao("/prog"));
    for (const char* v : {"DAVU_DADOS", "DAVU_BASE", "DAVU_PORTA"}) ::unsetenv(v);
}

TEST(Configuracao, PortaInvalidaImpedeOInicio) {
    PastaTemp p;
    fs::copy_file(fs::path(DAVU_DIR_BUILD) / "server" / "davu_server", p / "davu_server");
    Processo proc({(p / "davu_server").string()}, {{"DAVU_PORTA", "abc"}});
    // The bad port has to end the process itself with status 1; an empty optional would fail this
    // comparison too.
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
    // Ids "0" to "40" make 41 inserts, one over the capacity, so "0" is dropped.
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
            // Each thread waits until the 16 have arrived, so the first calls overlap and a second
            // load would show in the counter.
            ++prontos;
            while (prontos.load() < 16) {
            }
            // Each thread writes its own element, and the vector is read after the joins, so no
            // lock is needed.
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
