// davu_server with its data and base folders named with accents, as the
// folders of a user named João are: the data document saved, read back and
// copied, the base's markets listed, a validator run, its occurrences saved
// and read back. On Windows every one of these crosses the wide calls.
#include <gtest/gtest.h>

#include "apoio.h"
#include "comum/arquivos.h"
#include "comum/datas.h"
#include "comum/json.h"
#include "test_validador_rotas_apoio.h"

namespace davu::teste {
namespace {

TEST(PastasComAcento, DadosBaseEAnalise) {
    PastaTemp raiz;
    const fs::path dados = raiz.caminho() / caminho_utf8("dados João");
    const fs::path base = raiz.caminho() / caminho_utf8("base ação");
    escrever_mercado(base, "R_10", "LLWLW");
    gravar_arquivo(texto_caminho(base / "manifesto.json"),
                   R"({"gerado_em": "2025-01-01 00:00:00", "base": "x", "mercados": [)"
                   R"({"simbolo": "R_10", "ok": true, "n": 6, "inicio": 1700000000, "fim": 1700000010}]})");
    Servidor srv(Ambiente{{"DAVU_DADOS", texto_caminho(dados)}, {"DAVU_BASE", texto_caminho(base)}});

    Opcoes op;
    op.corpo = R"({"usuário": "João", "caixas": [1, 2]})";
    const std::string antes = formatar_local(agora_epoch(), "davu_%Y-%m-%d.json");
    Resposta r = pedir("POST", srv.url("/api/dados"), op);
    ASSERT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(r.corpo, R"({"ok": true})");
    r = pedir("GET", srv.url("/api/dados"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, *op.corpo);
    EXPECT_EQ(ler_arquivo(texto_caminho(dados / "davu_dados.json")), *op.corpo);
    std::vector<std::string> copias;
    for (const auto& e : fs::directory_iterator(dados / "copias")) copias.push_back(texto_caminho(e.path().filename()));
    const std::string depois = formatar_local(agora_epoch(), "davu_%Y-%m-%d.json");
    ASSERT_EQ(copias.size(), 1u);
    EXPECT_TRUE(copias[0] == antes || copias[0] == depois) << copias[0];
    EXPECT_EQ(ler_arquivo(texto_caminho(dados / "copias" / caminho_utf8(copias[0]))), *op.corpo);

    r = pedir("GET", srv.url("/api/validador/base"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, R"({"R_10": [1700000000, 1700000010, 6]})");
    r = pedir("GET", srv.url("/api/validador/ticks?sym=R_10&de=1700000000&ate=1700000004"));
    EXPECT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(r.corpo.rfind("[[1700000000, ", 0), 0u) << r.corpo;

    op.corpo = escrever_json(Json{{"bot", bot_par()}, {"cfg", caixa({"R_10"})}});
    r = pedir("POST", srv.url("/api/validador"), op);
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json analise = ler_json(r.corpo)["resultados"][0];
    EXPECT_EQ(analise["n_entradas"], 5);
    const std::string rid = analise["rid"];
    EXPECT_EQ(pedir("POST", srv.url("/api/validador/guardar?rid=" + rid)).status, 200);
    const std::string salva = ler_arquivo(texto_caminho(dados / "salvas" / (rid + ".json")));
    EXPECT_EQ(ler_json(salva).size(), 2u) << salva;  // L L W L W at barrier 0: two occurrences
    srv.matar();

    // A new process reads the saved occurrences back from the same folder.
    Servidor outro(Ambiente{{"DAVU_DADOS", texto_caminho(dados)}, {"DAVU_BASE", texto_caminho(base)}});
    r = pedir("GET", outro.url("/api/validador/ocorrencias?rid=" + rid));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, salva);
    EXPECT_EQ(pedir("GET", outro.url("/api/dados")).corpo, R"({"usuário": "João", "caixas": [1, 2]})");
}

}  // namespace
}  // namespace davu::teste
