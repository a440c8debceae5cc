// Occurrences by analysis id, from memory or from the saved file, and saving
// and deleting that file, through davu_server over loopback.
#include <gtest/gtest.h>

#include <string>

#include "apoio.h"
#include "comum/json.h"
#include "test_validador_rotas_apoio.h"

namespace davu::teste {
namespace {

const std::string NAO_ENCONTRADAS =
    "{\"erro\": \"ocorrências não encontradas (o servidor foi reiniciado antes de salvar a análise)\"}";
const std::string ID_INVALIDO = "{\"erro\": \"id inválido\"}";
const std::string FORA_DA_MEMORIA = "{\"erro\": \"análise não está mais na memória do servidor\"}";
const std::string OK = "{\"ok\": true}";

class Salvas : public ::testing::Test {
protected:
    void SetUp() override {
        escrever_mercado(base_.caminho(), "R_10", "LLWLW");
        // Folders that do not exist yet: the first save creates them.
        dados_ = raiz_.caminho() / "a" / "dados";
        salvas_ = dados_ / "salvas";
        iniciar();
    }
    void iniciar() {
        srv_.reset();
        srv_.emplace(std::map<std::string, std::optional<std::string>>{
            {"DAVU_BASE", base_.caminho().string()}, {"DAVU_DADOS", dados_.string()}});
    }
    std::string rodar() {
        Opcoes op;
        op.corpo = escrever_json(Json{{"bot", bot_par()}, {"cfg", caixa({"R_10"})}});
        const Resposta r = pedir("POST", srv_->url("/api/validador"), op);
        EXPECT_EQ(r.status, 200) << r.corpo;
        return ler_json(r.corpo)["resultados"][0]["rid"];
    }
    Resposta get(const std::string& consulta) {
        return pedir("GET", srv_->url("/api/validador/ocorrencias" + consulta));
    }
    Resposta post(const std::string& rota, const std::string& consulta, const std::string& corpo = "") {
        Opcoes op;
        op.corpo = corpo;
        return pedir("POST", srv_->url("/api/validador/" + rota + consulta), op);
    }

    PastaTemp base_, raiz_;
    fs::path dados_, salvas_;
    std::optional<Servidor> srv_;
};

TEST_F(Salvas, GuardarBuscarApagar) {
    const std::string rid = rodar();
    const Resposta lista = get("?rid=" + rid);
    ASSERT_EQ(lista.status, 200);
    // L L W L W at barrier 0: two occurrences.
    ASSERT_EQ(ler_json(lista.corpo).size(), 2u);

    EXPECT_FALSE(fs::exists(salvas_));
    Resposta r = post("guardar", "?rid=" + rid, "o corpo não é lido");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, OK);
    const fs::path arquivo = salvas_ / (rid + ".json");
    EXPECT_EQ(ler(arquivo), lista.corpo);  // one line, UTF-8, no line end
    EXPECT_EQ(post("guardar", "?rid=" + rid).corpo, OK);
    EXPECT_EQ(ler(arquivo), lista.corpo);
    EXPECT_EQ(std::distance(fs::directory_iterator(salvas_), fs::directory_iterator()), 1);

    // Memory goes first, even when the file says otherwise.
    escrever(arquivo, "[]");
    EXPECT_EQ(get("?rid=" + rid).corpo, lista.corpo);
    EXPECT_EQ(post("guardar", "?rid=" + rid).corpo, OK);

    // After a restart the file answers; a rid never saved does not.
    iniciar();
    r = get("?rid=" + rid + "&rid=999");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, lista.corpo);
    EXPECT_EQ(post("guardar", "?rid=" + rid).corpo, FORA_DA_MEMORIA);
    EXPECT_EQ(post("guardar", "?rid=" + rid).status, 404);

    r = post("apagar", "?rid=" + rid, "{}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, OK);
    EXPECT_FALSE(fs::exists(arquivo));
    r = get("?rid=" + rid);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.corpo, NAO_ENCONTRADAS);
    EXPECT_EQ(post("apagar", "?rid=" + rid).corpo, OK);  // no file: still fine

    // Deleting the file leaves memory alone.
    const std::string outro = rodar();
    EXPECT_EQ(post("guardar", "?rid=" + outro).status, 200);
    EXPECT_EQ(post("apagar", "?rid=" + outro).status, 200);
    EXPECT_EQ(get("?rid=" + outro).status, 200);
}

// A run without occurrences saves and fetches an empty list.
TEST_F(Salvas, AnaliseSemOcorrencias) {
    Opcoes op;
    op.corpo = escrever_json(Json{{"bot", bot_par()}, {"cfg", caixa({"R_10"}, {{"barreira", 9}})}});
    const Resposta r = pedir("POST", srv_->url("/api/validador"), op);
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json a = ler_json(r.corpo)["resultados"][0];
    ASSERT_EQ(a["n_ocorr"], 0);
    const std::string rid = a["rid"];
    EXPECT_EQ(post("guardar", "?rid=" + rid).corpo, OK);
    EXPECT_EQ(ler(salvas_ / (rid + ".json")), "[]");
    iniciar();
    const Resposta g = get("?rid=" + rid);
    EXPECT_EQ(g.status, 200);
    EXPECT_EQ(g.corpo, "[]");
}

// The answer is the file's value written anew, not its bytes.
TEST_F(Salvas, ArquivoLidoEEscritoDeNovo) {
    escrever(salvas_ / "777.json", "[ {\"a\" : NaN, \"b\":\"ação\", \"c\": 1E2} ]\n");
    escrever(salvas_ / "12.json", "[]");
    Resposta r = get("?rid=777");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, "[{\"a\": NaN, \"b\": \"ação\", \"c\": 100.0}]");
    EXPECT_EQ(get("?rid=12").corpo, "[]");
    EXPECT_EQ(get("?rid=0777").status, 404);  // another id, another file
    EXPECT_EQ(get("?x=1&rid=777").status, 200);
    // A saved file that is not JSON ends the request without an answer.
    escrever(salvas_ / "888.json", "[1, ");
    r = get("?rid=888");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("?rid=12").status, 200);  // and the server goes on
}

// Only ids of digits name files: nothing else is looked up on disk, saved or deleted.
TEST_F(Salvas, IdsQueNaoSaoDigitos) {
    escrever(salvas_ / "12a.json", "[]");
    escrever(salvas_ / "vazia.json", "[]");
    escrever(dados_ / "segredo.json", "[1]");
    escrever(salvas_ / "1.json", "[]");
    for (const std::string consulta :
         {"", "?rid", "?rid=", "?rid=12a", "?rid=vazia", "?rid=..%2Fsegredo", "?rid=../segredo", "?rid=%2E%2E/segredo",
          "?rid=1%00", "?rid=%EF%BC%91", "?rid=+1", "?rid=-1", "?rid=1.0"}) {
        const Resposta g = get(consulta);
        EXPECT_EQ(g.status, 404) << consulta;
        EXPECT_EQ(g.corpo, NAO_ENCONTRADAS) << consulta;
        for (const char* rota : {"guardar", "apagar"}) {
            const Resposta p = post(rota, consulta);
            EXPECT_EQ(p.status, 400) << rota << consulta;
            EXPECT_EQ(p.corpo, ID_INVALIDO) << rota << consulta;
        }
    }
    EXPECT_TRUE(fs::exists(salvas_ / "12a.json"));
    EXPECT_TRUE(fs::exists(salvas_ / "vazia.json"));
    EXPECT_TRUE(fs::exists(dados_ / "segredo.json"));
    EXPECT_TRUE(fs::exists(salvas_ / "1.json"));
    // A long id of digits names no file and answers like any other missing one.
    EXPECT_EQ(get("?rid=" + std::string(5000, '7')).status, 404);
    EXPECT_EQ(post("apagar", "?rid=" + std::string(5000, '7')).corpo, OK);
    EXPECT_EQ(post("guardar", "?rid=5").corpo, FORA_DA_MEMORIA);
}

}  // namespace
}  // namespace davu::teste
