// The app's data document: saves, daily copies, pruning, refusals, site mode.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <ctime>
#include <set>
#include <thread>

#include "apoio.h"
#include "tests/apoio/plataforma.h"
#include "comum/datas.h"
#include "comum/unicode.h"

namespace davu::teste {
namespace {

// The server runs with TZ=UTC, so today's copy is named from the UTC date
// (on Windows, the system's zone, which this test program shares).
std::string copia_de_hoje() {
    const std::time_t t = std::time(nullptr);
#if DAVU_TESTES_COM_FUSO_DO_FILHO
    return formatar_utc(t, "davu_%Y-%m-%d.json");
#else
    return formatar_local(t, "davu_%Y-%m-%d.json");
#endif
}

#if DAVU_TESTES_COM_FUSO_DO_FILHO
// The name of a copy saved now on a clock `deslocamento` seconds from UTC.
std::string copia_com_deslocamento(std::time_t deslocamento) {
    const std::time_t t = std::time(nullptr) + deslocamento;
    return formatar_utc(t, "davu_%Y-%m-%d.json");
}
#endif

class Dados : public ::testing::Test {
protected:
    void SetUp() override {
        srv.emplace(Ambiente{
            {"TZ", "UTC"}, {"DAVU_DADOS", (dados.caminho() / "d").string()}});
    }
    Resposta salvar(const std::string& corpo, std::vector<std::string> cab = {}) {
        Opcoes op;
        op.corpo = corpo;
        op.cabecalhos = std::move(cab);
        return pedir("POST", srv->url("/api/dados"), op);
    }
    fs::path doc() const { return dados.caminho() / "d" / "davu_dados.json"; }
    fs::path copias() const { return dados.caminho() / "d" / "copias"; }

    PastaTemp dados;
    std::optional<Servidor> srv;
};

TEST_F(Dados, SalvaRelêECopiaDoDia) {
    EXPECT_EQ(pedir("GET", srv->url("/api/dados")).corpo, "{}");
    const std::string texto = "{\"nome\":\"ação ✓\",\"n\":1.50,\"x\":[1,2.0,{\"z\":null}],\"e\":\"\\u00e9\"}";
    auto r = salvar(texto);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, "{\"ok\": true}");
    EXPECT_EQ(r.cabecalho("Content-Type"), "application/json; charset=utf-8");
    const std::string esperado = "{\"nome\": \"ação ✓\", \"n\": 1.5, \"x\": [1, 2.0, {\"z\": null}], \"e\": \"é\"}";
    EXPECT_EQ(ler(doc()), esperado);
    EXPECT_EQ(ler(copias() / copia_de_hoje()), esperado);
    EXPECT_FALSE(fs::exists(doc().string() + ".tmp"));
    EXPECT_EQ(pedir("GET", srv->url("/api/dados?x=1")).corpo, esperado);

    // A second save the same day replaces that day's copy.
    salvar("{\"v\": 2}");
    EXPECT_EQ(ler(copias() / copia_de_hoje()), "{\"v\": 2}");
    EXPECT_EQ(std::distance(fs::directory_iterator(copias()), fs::directory_iterator()), 1);
}

// The copy is named by the local date: at any hour of the day, UTC+14 or
// UTC-12 (or both) is on another date than UTC.
#if DAVU_TESTES_COM_FUSO_DO_FILHO
TEST(DadosCopias, NomeDaCopiaPelaDataLocal) {
    for (const auto& [tz, deslocamento] : std::vector<std::pair<std::string, std::time_t>>{
             {"<+14>-14", 14 * 3600}, {"<-12>12", -12 * 3600}}) {
        PastaTemp d;
        Servidor srv(Ambiente{{"TZ", tz}, {"DAVU_DADOS", d.caminho().string()}});
        const std::string antes = copia_com_deslocamento(deslocamento);
        Opcoes op;
        op.corpo = "{\"tz\": 1}";
        EXPECT_EQ(pedir("POST", srv.url("/api/dados"), op).status, 200) << tz;
        const std::string depois = copia_com_deslocamento(deslocamento);
        std::vector<std::string> nomes;
        for (const auto& e : fs::directory_iterator(d.caminho() / "copias")) nomes.push_back(e.path().filename().string());
        ASSERT_EQ(nomes.size(), 1u) << tz;
        EXPECT_TRUE(nomes[0] == antes || nomes[0] == depois) << tz << " " << nomes[0];
        EXPECT_EQ(ler(d.caminho() / "copias" / nomes[0]), "{\"tz\": 1}");
    }
}
#endif

TEST_F(Dados, CorpoVazioGuardaObjetoVazio) {
    EXPECT_EQ(salvar("").corpo, "{\"ok\": true}");
    EXPECT_EQ(ler(doc()), "{}");
    EXPECT_EQ(ler(copias() / copia_de_hoje()), "{}");
}

TEST_F(Dados, RecusasNaoEscrevemNada) {
    salvar("{\"antes\": 1}");
    struct Caso {
        std::string corpo;
        std::vector<std::string> cabecalhos;
        std::string erro;  // empty: any message
    };
    const std::vector<Caso> casos = {
        {"[1, 2]", {}, "formato inválido"},
        {"3", {}, "formato inválido"},
        {"\"texto\"", {}, "formato inválido"},
        {"null", {}, "formato inválido"},
        {"{\"a\": ", {}, ""},
        {"{\"a\": 1} x", {}, ""},
        {"{\"a\": 1}", {"Content-Length: abc"}, ""},
        {"{\"a\": 1}", {"Content-Length: -5"}, ""},
    };
    for (const auto& c : casos) {
        const auto r = salvar(c.corpo, c.cabecalhos);
        EXPECT_EQ(r.status, 400) << c.corpo;
        EXPECT_EQ(r.corpo.substr(0, 9), "{\"erro\": ") << r.corpo;
        if (!c.erro.empty()) {
            EXPECT_EQ(r.corpo, "{\"erro\": \"" + c.erro + "\"}");
        }
        EXPECT_EQ(ler(doc()), "{\"antes\": 1}") << c.corpo;
    }
}

TEST_F(Dados, CorpoEmPartesERecusado) {
    salvar("{\"antes\": 1}");
    const std::string pedido = "POST /api/dados HTTP/1.1\r\nHost: " + srv->host() +
                               "\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{}  \r\n0\r\n\r\n";
    const auto r = analisar(bruto(srv->porta(), pedido));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(ler(doc()), "{\"antes\": 1}");
}

// A client that announces more than it sends does not replace the document.
TEST_F(Dados, CorpoIncompletoNaoSubstitui) {
    salvar("{\"antes\": 1}");
    const auto r = analisar(bruto(srv->porta(), "POST /api/dados HTTP/1.0\r\nContent-Length: 100\r\n\r\n{}"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(ler(doc()), "{\"antes\": 1}");
}

TEST_F(Dados, PodaMantemAsUltimas30Entradas) {
    fs::create_directories(copias());
    // 30 older copies, one foreign entry sorting first and one after.
    for (int d = 1; d <= 30; ++d) {
        char nome[64];
        std::snprintf(nome, sizeof nome, "davu_2000-01-%02d.json", d);
        escrever(copias() / nome, "{}");
    }
    escrever(copias() / "aaa.txt", "x");
    salvar("{\"hoje\": 1}");
    // 32 entries: the two that sort first leave.
    EXPECT_FALSE(fs::exists(copias() / "aaa.txt"));
    EXPECT_FALSE(fs::exists(copias() / "davu_2000-01-01.json"));
    EXPECT_TRUE(fs::exists(copias() / "davu_2000-01-02.json"));
    EXPECT_TRUE(fs::exists(copias() / copia_de_hoje()));
    EXPECT_EQ(std::distance(fs::directory_iterator(copias()), fs::directory_iterator()), 30);

    // An entry sorting after the copies stays and pushes one more copy out.
    escrever(copias() / "zzz.txt", "z");
    salvar("{\"hoje\": 2}");
    EXPECT_TRUE(fs::exists(copias() / "zzz.txt"));
    EXPECT_FALSE(fs::exists(copias() / "davu_2000-01-02.json"));
    EXPECT_EQ(std::distance(fs::directory_iterator(copias()), fs::directory_iterator()), 30);
}

// Pruning stops at a folder: it and the entries after it stay; the document is saved.
TEST_F(Dados, PodaParaNumaPasta) {
    fs::create_directories(copias() / "a_pasta");
    for (int d = 1; d <= 31; ++d) {
        char nome[64];
        std::snprintf(nome, sizeof nome, "davu_2000-01-%02d.json", d);
        escrever(copias() / nome, "{}");
    }
    const auto r = salvar("{\"novo\": 1}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(ler(doc()), "{\"novo\": 1}");
    EXPECT_TRUE(fs::is_directory(copias() / "a_pasta"));
    EXPECT_TRUE(fs::exists(copias() / "davu_2000-01-01.json"));
}

// Concurrent saves of distinct documents leave exactly one of them, whole.
TEST_F(Dados, SalvamentosConcorrentes) {
    std::set<std::string> enviados;
    std::vector<std::string> corpos;
    for (int i = 0; i < 50; ++i) {
        std::string c = "{\"id\": " + std::to_string(i) + ", \"carga\": \"" + std::string(2000 + i * 37, 'x') + "\"}";
        corpos.push_back(c);
        enviados.insert(c);
    }
    std::vector<std::thread> ts;
    std::vector<int> status(50);
    for (int i = 0; i < 50; ++i)
        ts.emplace_back([&, i] { status[i] = salvar(corpos[i]).status; });
    for (auto& t : ts) t.join();
    for (int s : status) EXPECT_EQ(s, 200);
    EXPECT_TRUE(enviados.count(ler(doc())));
    EXPECT_TRUE(enviados.count(ler(copias() / copia_de_hoje())));
    EXPECT_FALSE(fs::exists(doc().string() + ".tmp"));
}

TEST_F(Dados, DocumentoGrandeComContinue) {
    // Above 1 MiB curl asks for "100 Continue" first.
    const std::string c = "{\"grande\": \"" + std::string(3 << 20, 'g') + "\"}";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(salvar(c).status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(ler(doc()), c);
}

TEST(DadosSite, SiteNaoGuardaNada) {
    PastaTemp d;
    Servidor site(Ambiente{{"DAVU_SITE", "1"}, {"DAVU_DADOS", (d.caminho() / "x").string()}});
    escrever(d.caminho() / "x" / "davu_dados.json", "{\"a\": 1}");
    Opcoes op;
    op.corpo = "isto não é json";
    EXPECT_EQ(pedir("POST", site.url("/api/dados"), op).corpo, "{\"ok\": true, \"site\": true}");
    EXPECT_EQ(pedir("GET", site.url("/api/dados"), op).corpo, "{}");
    EXPECT_FALSE(fs::exists(d.caminho() / "x" / "copias"));
}

TEST(DadosPadrao, SemDavuDadosUsaAPastaDoPrograma) {
    Servidor s(Ambiente{{"DAVU_DADOS", ""}});
    Opcoes op;
    op.corpo = "{\"a\": 1}";
    EXPECT_EQ(pedir("POST", s.url("/api/dados"), op).status, 200);
    EXPECT_EQ(ler(s.pasta() / "dados" / "davu_dados.json"), "{\"a\": 1}");
}

// A lone surrogate (a cut emoji from the app's JSON writer) is stored and
// answered as its escape: the files and the answer are valid UTF-8 and read
// back to the same text.
TEST_F(Dados, SubstitutoIsoladoGuardadoComoEscape) {
    ASSERT_EQ(salvar(R"({"nota": "corte \ud83d", "\udc00": 1})").status, 200);
    const std::string esperado = R"({"nota": "corte \ud83d", "\udc00": 1})";
    const std::string resposta = pedir("GET", srv->url("/api/dados")).corpo;
    for (const std::string& texto : {ler(doc()), ler(copias() / copia_de_hoje()), resposta}) {
        EXPECT_EQ(texto, esperado);
        EXPECT_TRUE(utf8_valido(texto)) << texto;
    }
}

// A stored document that cannot be read: the request ends without an answer
// and the server goes on.
TEST_F(Dados, DocumentoDanificadoFechaSemResposta) {
    salvar("{}");
    escrever(doc(), "{quebrado");
    const std::string r = bruto(srv->porta(), "GET /api/dados HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r, "");
    EXPECT_EQ(pedir("GET", srv->url("/")).status, 200);
}

}  // namespace
}  // namespace davu::teste
