// The broker proxy against a fake broker over TLS on 127.0.0.1.
#include <gtest/gtest.h>

#include <thread>

#include "apoio.h"
#include "tests/apoio/plataforma.h"
#include "comum/json.h"
#include "server/api.h"

namespace davu::teste {
namespace {

#if DAVU_TESTES_COM_PYTHON
// The request heads the fake broker received, in order.
std::vector<std::string> cabecas(const fs::path& log) {
    std::vector<std::string> r;
    const std::string t = ler(log);
    size_t i = 0;
    while (i < t.size()) {
        const size_t f = t.find("--\n", i);
        if (f == std::string::npos) break;
        r.push_back(t.substr(i, f - i));
        i = f + 3;
    }
    return r;
}

class Proxy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new PastaTemp();
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                (dir->caminho() / "k.pem").string() + "' -out '" +
                                (dir->caminho() / "c.pem").string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        corretora = new Processo({"/usr/bin/python3", std::string(DAVU_DIR_FONTE) + "/tests/server/corretora_falsa.py",
                                  (dir->caminho() / "c.pem").string(), (dir->caminho() / "k.pem").string(),
                                  (dir->caminho() / "log.txt").string()},
                                 {});
        porta_corretora = std::stoi(corretora->linha(std::chrono::seconds(10)).value_or(""));
        srv = new Servidor(Ambiente{{"DAVU_REST", "https://127.0.0.1:" + std::to_string(porta_corretora)},
                                    {"DAVU_REST_CA", (dir->caminho() / "c.pem").string()},
                                    {"DAVU_APP_ID_PAT", "APPID123456789012345"}});
    }
    static void TearDownTestSuite() {
        delete srv;
        delete corretora;
        delete dir;
    }
    void SetUp() override { std::filesystem::remove(dir->caminho() / "log.txt"); }
    static Resposta chamar(const std::string& metodo, const std::string& alvo, std::vector<std::string> cab = {}) {
        Opcoes op;
        op.cabecalhos = std::move(cab);
        if (metodo == "POST") op.corpo = "corpo que não vai";
        return pedir(metodo, srv->url(alvo), op);
    }
    static std::vector<std::string> recebidos() { return cabecas(dir->caminho() / "log.txt"); }
    // A call straight to the fake broker's accounts, whose answer `token` chooses.
    static ChamadaCorretora contas(const std::string& token) {
        ChamadaCorretora ch;
        ch.metodo = "GET";
        ch.url = "https://127.0.0.1:" + std::to_string(porta_corretora) + "/trading/v1/options/accounts";
        ch.token = token;
        return ch;
    }

    static PastaTemp* dir;
    static Processo* corretora;
    static int porta_corretora;
    static Servidor* srv;
};
PastaTemp* Proxy::dir = nullptr;
Processo* Proxy::corretora = nullptr;
int Proxy::porta_corretora = 0;
Servidor* Proxy::srv = nullptr;

TEST_F(Proxy, ContasComCabecalhosEmOrdem) {
    const auto r = chamar("GET", "/api/pat/accounts?limite=3", {"X-Token: abc123"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.linha, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.corpo, "{\"accounts\": [{\"id\": \"CR1\"}], \"x\": \"ç\"}");
    EXPECT_EQ(r.cabecalho("Content-Type"), "application/json");
    EXPECT_EQ(r.contar("Cache-Control"), 1);
    EXPECT_FALSE(r.cabecalho("X-Da-Corretora"));
    EXPECT_FALSE(r.cabecalho("Content-Length"));
    const auto c = recebidos();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0], "GET /trading/v1/options/accounts HTTP/1.1\n"
                    "Host: 127.0.0.1:" + std::to_string(porta_corretora) + "\n"
                    "Authorization: Bearer abc123\n"
                    "Content-Type: application/json\n"
                    "Accept: application/json\n"
                    "Connection: close\n");
}

TEST_F(Proxy, AppIdSoParaTokensPessoais) {
    for (const char* token : {"pat_xyz", "PAT_xyz", "Pat_xyz"}) {
        chamar("GET", "/api/pat/accounts", {std::string("X-Token: ") + token});
    }
    chamar("GET", "/api/pat/accounts", {"x-token: patxyz"});
    chamar("GET", "/api/pat/accounts");
    const auto c = recebidos();
    ASSERT_EQ(c.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(c[i].find("Accept: application/json\nDeriv-App-ID: APPID123456789012345\nConnection"),
                  std::string::npos)
            << c[i];
    }
    EXPECT_EQ(c[3].find("Deriv-App-ID"), std::string::npos);
    EXPECT_NE(c[3].find("Authorization: Bearer patxyz\n"), std::string::npos);
    EXPECT_EQ(c[4].find("Deriv-App-ID"), std::string::npos);
    EXPECT_NE(c[4].find("Authorization: Bearer \n"), std::string::npos) << c[4];
}

TEST_F(Proxy, OtpComContaCodificada) {
    struct Caso {
        std::string consulta, caminho;
    };
    const std::vector<Caso> casos = {
        {"account=CR123", "/trading/v1/options/accounts/CR123/otp"},
        {"account=a+b%2Fc%C3%A7&account=segunda", "/trading/v1/options/accounts/a%20b%2Fc%C3%A7/otp"},
        {"account=..", "/trading/v1/options/accounts/../otp"},
        {"account=", "/trading/v1/options/accounts//otp"},
        {"", "/trading/v1/options/accounts//otp"},
    };
    for (const auto& c : casos) {
        std::filesystem::remove(dir->caminho() / "log.txt");
        const auto r = chamar("POST", "/api/pat/otp?" + c.consulta, {"X-Token: t"});
        EXPECT_EQ(r.status, 200);
        const auto cab = recebidos();
        ASSERT_EQ(cab.size(), 1u);
        EXPECT_EQ(cab[0].substr(0, cab[0].find('\n')), "POST " + c.caminho + " HTTP/1.1") << c.consulta;
        EXPECT_EQ(cab[0].substr(cab[0].find('\n') + 1),
                  "Host: 127.0.0.1:" + std::to_string(porta_corretora) + "\n"
                  "Authorization: Bearer t\n"
                  "Content-Type: application/json\n"
                  "Accept: application/json\n"
                  "Connection: close\n"
                  "Content-Length: 0\n");
    }
}

TEST_F(Proxy, StatusECorpoDaCorretoraPassamInteiros) {
    auto r = chamar("GET", "/api/pat/accounts", {"X-Token: vazio"});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.linha, "HTTP/1.0 401 Unauthorized");
    EXPECT_EQ(r.corpo, "{}");
    r = chamar("POST", "/api/pat/otp?account=1", {"X-Token: html"});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.corpo, "<html>fora do ar ç</html>");
    EXPECT_EQ(r.cabecalho("Content-Type"), "application/json");
    // Redirects are not followed: the token stays with the broker.
    r = chamar("GET", "/api/pat/accounts", {"X-Token: redir"});
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.corpo, "{\"r\": 1}");
    EXPECT_FALSE(r.cabecalho("Location"));
    EXPECT_EQ(recebidos().size(), 3u);
}

// The broker's status goes back with its standard reason phrase, the less
// common codes included; an unknown code keeps an empty phrase.
TEST_F(Proxy, FraseDoStatusDaCorretora) {
    const std::vector<std::pair<int, std::string>> casos = {
        {207, "HTTP/1.0 207 Multi-Status"}, {208, "HTTP/1.0 208 Already Reported"},
        {226, "HTTP/1.0 226 IM Used"},      {305, "HTTP/1.0 305 Use Proxy"},
        {418, "HTTP/1.0 418 I'm a Teapot"}, {429, "HTTP/1.0 429 Too Many Requests"},
        {599, "HTTP/1.0 599 "},
    };
    for (const auto& [status, linha] : casos) {
        const auto r = analisar(bruto(srv->porta(), "GET /api/pat/accounts HTTP/1.0\r\nX-Token: status-" +
                                                        std::to_string(status) + "\r\n\r\n"));
        EXPECT_EQ(r.linha, linha);
        EXPECT_EQ(r.corpo, "{\"s\": 1}") << status;
        EXPECT_EQ(r.contar("Cache-Control"), 1) << status;
    }
}

TEST_F(Proxy, TokenComQuebraNaoEEnviado) {
    for (const std::string& t : {std::string("abc\rInjetado: 1"), std::string("abc\0def", 7)}) {
        const auto r = analisar(bruto(srv->porta(), "GET /api/pat/accounts HTTP/1.0\r\nX-Token: " + t + "\r\n\r\n"));
        EXPECT_EQ(r.status, 502);
        EXPECT_EQ(r.corpo.substr(0, 22), "{\"error\": {\"message\": ");
        EXPECT_EQ(r.corpo.find("abc"), std::string::npos);
    }
    EXPECT_TRUE(recebidos().empty());
}

#endif

TEST(ProxySemCorretora, RecusadaDa502) {
    const int porta = porta_livre();  // nobody listens there
    Servidor srv(Ambiente{{"DAVU_REST", "https://127.0.0.1:" + std::to_string(porta)}});
    const auto r = pedir("GET", srv.url("/api/pat/accounts"));
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.linha, "HTTP/1.0 502 Bad Gateway");
    EXPECT_EQ(r.cabecalho("Content-Type"), "application/json");
    const Json j = Json::parse(r.corpo);
    EXPECT_TRUE(j["error"]["message"].is_string());
    EXPECT_EQ(j.size(), 1u);
}

TEST(ProxySemCorretora, SoHttps) {
    Servidor srv(Ambiente{{"DAVU_REST", "http://127.0.0.1:1"}});
    EXPECT_EQ(pedir("GET", srv.url("/api/pat/accounts")).status, 502);
}

#if DAVU_TESTES_COM_PYTHON
// A broker that accepts and stays silent: 502 after the wait (shortened here).
TEST_F(Proxy, CorretoraCaladaDa502) {
    ChamadaCorretora ch = contas("silencio");
    ch.ca_extra = (dir->caminho() / "c.pem").string();
    ch.espera_ms = 1000;
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = chamar_corretora(ch);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.corpo.substr(0, 22), "{\"error\": {\"message\": ");
}

// Silence after part of the answer counts from the last piece of data.
TEST_F(Proxy, CorretoraCaladaNoMeioDa502) {
    ChamadaCorretora ch = contas("parcial");
    ch.ca_extra = (dir->caminho() / "c.pem").string();
    ch.espera_ms = 1000;
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = chamar_corretora(ch);
    const auto passou = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(passou, std::chrono::milliseconds(900));
    EXPECT_LT(passou, std::chrono::milliseconds(3000));
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.corpo.substr(0, 22), "{\"error\": {\"message\": ");
}

// Without the test's CA the broker's certificate is refused.
TEST_F(Proxy, CertificadoVerificado) {
    const auto r = chamar_corretora(contas("x"));
    EXPECT_EQ(r.status, 502);
    EXPECT_TRUE(recebidos().empty());
}

#endif

TEST(ObjetoFalha, EmAscii) {
    EXPECT_EQ(objeto_falha("não \"x\" 😀"), "{\"error\": {\"message\": \"n\\u00e3o \\\"x\\\" \\ud83d\\ude00\"}}");
    EXPECT_TRUE(token_pessoal("pAt_1"));
    EXPECT_FALSE(token_pessoal("pat"));
    EXPECT_FALSE(token_pessoal(" pat_1"));
}

}  // namespace
}  // namespace davu::teste
