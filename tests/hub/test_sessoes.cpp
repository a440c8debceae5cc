// The hub over 127.0.0.1 with a real Beast client: admission and close codes,
// the operator and screen sessions and the relay between them.
#include <gtest/gtest.h>

#include "cliente_ws.h"

using namespace teste;
using davu::Json;

namespace {

const std::string STATUS_SEM_OP = "{\"ev\": \"agente\", \"versao\": \"0.5.0\", \"operador\": false}";
const std::string STATUS_COM_OP = "{\"ev\": \"agente\", \"versao\": \"0.5.0\", \"operador\": true}";
const std::string OP_SAIU = "{\"ev\": \"agente\", \"operador\": false}";

std::string recusa(const std::string& rid) {
    return "{\"ev\": \"resposta\", \"resp\": " + rid + ", \"erro\": \"o operador do agente ainda está iniciando\"}";
}
std::string pedido_estado(int id) { return "{\"cmd\": \"estado\", \"de\": " + std::to_string(id) + ", \"rid\": 0}"; }

class Sessoes : public ::testing::Test {
protected:
    HubTeste h;
    int porta() { return h.porta(); }
    std::unique_ptr<Cliente> tela() {
        auto t = Cliente::tela(porta());
        return t;
    }
};

}  // namespace

TEST_F(Sessoes, AdmissaoECodigosDeFechamento) {
    struct Caso {
        std::string alvo;
        std::optional<std::string> origem;
        int codigo;  // 0: admitted
        std::string motivo;
    } casos[] = {
        {"/operador?chave=" + CHAVE, ORIGEM, 0, ""},
        {"/operador?a=1&chave=" + CHAVE + "&b=2", "http://localhost:8777", 0, ""},
        {"/operador", ORIGEM, 4003, "operador não autorizado"},
        {"/operador?chave=ffff", ORIGEM, 4003, "operador não autorizado"},
        {"/operador?chave=%30" + CHAVE.substr(1), ORIGEM, 4003, "operador não autorizado"},
        {"/operador?chave=" + CHAVE, "http://evil.example", 4003, "operador não autorizado"},
        {"/operador?chave=" + CHAVE, ORIGEM + "/", 4003, "operador não autorizado"},
        {"/operador?chave=" + CHAVE, std::nullopt, 4003, "operador não autorizado"},
        {"/tela?x=1", "http://localhost:47777", 0, ""},
        {"/tela", std::nullopt, 4003, "origem não autorizada"},
        {"/tela", "https://evil.example", 4003, "origem não autorizada"},
        {"/", ORIGEM, 4004, "caminho desconhecido"},
        {"/TELA", ORIGEM, 4004, "caminho desconhecido"},
        {"/Operador?chave=" + CHAVE, ORIGEM, 4004, "caminho desconhecido"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.alvo);
        auto cli = std::make_unique<Cliente>(porta(), c.alvo, c.origem);
        if (c.codigo == 0) {
            if (c.alvo.starts_with("/tela")) {
                EXPECT_EQ(cli->ler().substr(0, 15), "{\"ev\": \"agente\"");
            } else {
                // An admitted operator is asked for the state of a screen that connects.
                auto t = tela();
                t->ler();
                const Json pedido = cli->ler_doc();
                EXPECT_EQ(pedido["cmd"], "estado");
                t->fechar();
            }
            cli->fechar();
        } else {
            const auto r = cli->fim();
            EXPECT_EQ(r.code, c.codigo);
            EXPECT_EQ(std::string(r.reason.data(), r.reason.size()), c.motivo);
        }
    }
    // Only the screen refusals are logged.
    EXPECT_EQ(h.registro->contar("hub: tela recusada (origem '')"), 1u);
    EXPECT_EQ(h.registro->contar("hub: tela recusada (origem 'https://evil.example')"), 1u);
    for (const auto& l : h.registro->linhas())
        EXPECT_TRUE(l.starts_with("hub: tela recusada") || l.starts_with("hub: operador")) << l;
    EXPECT_EQ(h.registro->contar("hub: operador conectado"), 2u);
}

TEST_F(Sessoes, SemOperadorOHubRespondeSozinho) {
    auto t = tela();
    EXPECT_EQ(t->ler(), STATUS_SEM_OP);
    t->mandar("{\"cmd\": \"estado\", \"rid\": 7}");
    EXPECT_EQ(t->ler(), recusa("7"));
    t->mandar("{\"cmd\": \"x\"}");
    EXPECT_EQ(t->ler(), recusa("null"));
    t->mandar("{\"cmd\": \"x\", \"rid\": {\"a\": [1, \"é\"]}}");
    EXPECT_EQ(t->ler(), recusa("{\"a\": [1, \"é\"]}"));
    // Skipped without an answer: falsy or missing "cmd", not an object, not JSON,
    // binary that is not UTF-8, nesting beyond the reader's limit.
    for (const std::string& ruim : std::vector<std::string>{"{\"cmd\": \"\"}", "{\"cmd\": 0}", "{\"cmd\": null}", "{\"rid\": 1}",
                                   "[{\"cmd\": \"x\"}]", "\"cmd\"", "nao e json", "{\"cmd\": \"x\"",
                                   std::string(100000, '[')})
        t->mandar(ruim);
    t->mandar("{\"cmd\": \"\xff\"}", true);
    t->mandar("{\"cmd\": \"bin\", \"rid\": 8}", true);  // binary JSON is read as UTF-8 text
    EXPECT_EQ(t->ler(), recusa("8"));
    t->mandar("{\"cmd\": \"y\", \"rid\": 9}");
    EXPECT_EQ(t->ler(), recusa("9"));
}

TEST_F(Sessoes, OperadorConectaComTelasAbertas) {
    auto t1 = tela();
    EXPECT_EQ(t1->ler(), STATUS_SEM_OP);
    auto t2 = tela();
    EXPECT_EQ(t2->ler(), STATUS_SEM_OP);

    auto op = Cliente::operador(porta());
    EXPECT_EQ(op->ler(), pedido_estado(1));
    EXPECT_EQ(op->ler(), pedido_estado(2));
    EXPECT_EQ(t1->ler(), STATUS_COM_OP);
    EXPECT_EQ(t2->ler(), STATUS_COM_OP);
    EXPECT_TRUE(h.registro->esperar("hub: operador conectado"));

    // A newcomer gets "operador": true and the operator asks for its state.
    auto t3 = tela();
    EXPECT_EQ(t3->ler(), STATUS_COM_OP);
    EXPECT_EQ(op->ler(), pedido_estado(3));

    // Commands are stamped with the sender's id: replaced in place, or added last.
    t2->mandar("{\"cmd\": \"estado\", \"rid\": 3, \"de\": 99}");
    EXPECT_EQ(op->ler(), "{\"cmd\": \"estado\", \"rid\": 3, \"de\": 2}");
    t3->mandar("{\"rid\": 4, \"cmd\": \"ligar\", \"nome\": \"caixinha ação\", \"x\": NaN}");
    EXPECT_EQ(op->ler(), "{\"rid\": 4, \"cmd\": \"ligar\", \"nome\": \"caixinha ação\", \"x\": NaN, \"de\": 3}");
    t1->mandar("{\"cmd\": 0}");
    t1->mandar("{\"cmd\": true, \"n\": 1.5e-07}");
    EXPECT_EQ(op->ler(), "{\"cmd\": true, \"n\": 1.5e-07, \"de\": 1}");

    // A screen that leaves frees no id.
    t3->fechar();
    t3.reset();
    auto t4 = tela();
    EXPECT_EQ(t4->ler(), STATUS_COM_OP);
    EXPECT_EQ(op->ler(), pedido_estado(4));
}

TEST_F(Sessoes, EventosDoOperadorParaUmaTelaOuTodas) {
    auto op = Cliente::operador(porta());
    std::vector<std::unique_ptr<Cliente>> t;
    for (int i = 1; i <= 3; ++i) {
        t.push_back(tela());
        EXPECT_EQ(t.back()->ler(), STATUS_COM_OP);
        EXPECT_EQ(op->ler(), pedido_estado(i));
    }
    struct Caso {
        std::string para;  // "" : key absent
        std::vector<int> recebem;
    } casos[] = {
        {"2", {2}},     {"2.0", {2}},       {"true", {1}},     {"5", {}},  {"\"2\"", {}},
        {"\"x\"", {}},  {"-1", {}},         {"2.5", {}},       {"NaN", {}}, {"", {1, 2, 3}},
        {"0", {1, 2, 3}}, {"null", {1, 2, 3}}, {"false", {1, 2, 3}}, {"\"\"", {1, 2, 3}},
        {"[]", {1, 2, 3}}, {"{}", {1, 2, 3}},
    };
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.para);
        const std::string v = std::to_string(++n);
        const std::string para = c.para.empty() ? "" : ", \"para\": " + c.para;
        op->mandar("{\"ev\": \"estado\"" + para + ", \"v\": " + v + "}");
        // A broadcast after it shows who got the event: it arrives first or not at all.
        op->mandar("{\"ev\": \"sonda\", \"v\": " + v + "}");
        for (int i = 1; i <= 3; ++i) {
            if (std::find(c.recebem.begin(), c.recebem.end(), i) != c.recebem.end()) {
                EXPECT_EQ(t[i - 1]->ler(), "{\"ev\": \"estado\", \"v\": " + v + "}") << "tela " << i;
            }
            EXPECT_EQ(t[i - 1]->ler(), "{\"ev\": \"sonda\", \"v\": " + v + "}") << "tela " << i;
        }
    }
}

TEST_F(Sessoes, BatimentoAtualizaRodandoSemRepassar) {
    auto op = Cliente::operador(porta());
    auto t = tela();
    EXPECT_EQ(t->ler(), STATUS_COM_OP);
    op->ler();
    struct Caso {
        std::string n;
        int64_t rodando;
    } casos[] = {{"3", 3}, {"", 0}, {"7", 7}, {"2.9", 2}, {"\" 12 \"", 12}, {"true", 1}, {"-4", -4}, {"null", 0}};
    for (const auto& c : casos) {
        op->mandar(c.n.empty() ? "{\"ev\": \"vivo\"}" : "{\"ev\": \"vivo\", \"n\": " + c.n + "}");
        op->mandar("{\"ev\": \"sonda\"}");
        EXPECT_EQ(t->ler(), "{\"ev\": \"sonda\"}");  // the heartbeat itself is never relayed
        EXPECT_EQ(h.hub->rodando.load(), c.rodando) << c.n;
    }
    // "ev" must be the text "vivo"; an operator's text that is not JSON is skipped.
    op->mandar("{\"ev\": \"Vivo\", \"n\": 9}");
    op->mandar("nao e json");
    EXPECT_EQ(t->ler(), "{\"ev\": \"Vivo\", \"n\": 9}");
    EXPECT_EQ(h.hub->rodando.load(), 0);
}

TEST_F(Sessoes, MensagemRuimDoOperadorEncerraSuaSessao) {
    const std::string ruins[] = {"{\"ev\": \"vivo\", \"n\": \"abc\"}", "[1, 2]", "{\"ev\": \"vivo\", \"n\": [1]}",
                                 "{\"ev\": \"vivo\", \"n\": Infinity}", "{\"ev\": \"x\", \"para\": [2]}", "3"};
    auto t = tela();
    EXPECT_EQ(t->ler(), STATUS_SEM_OP);
    size_t n = 0;
    for (const auto& ruim : ruins) {
        SCOPED_TRACE(ruim);
        auto op = Cliente::operador(porta());
        EXPECT_EQ(op->ler(), pedido_estado(1));
        EXPECT_EQ(t->ler(), STATUS_COM_OP);
        op->mandar("{\"ev\": \"vivo\", \"n\": 5}");
        op->mandar(ruim);
        EXPECT_EQ(op->fim().code, 1011);
        EXPECT_EQ(t->ler(), OP_SAIU);
        EXPECT_TRUE(h.registro->esperar("hub: operador desconectado", ++n));
        EXPECT_EQ(h.hub->rodando.load(), 5);  // kept after the operator is gone
        t->mandar("{\"cmd\": \"estado\", \"rid\": 1}");
        EXPECT_EQ(t->ler(), recusa("1"));
    }
}

TEST_F(Sessoes, NovoOperadorSubstituiOAntigo) {
    auto t = tela();
    EXPECT_EQ(t->ler(), STATUS_SEM_OP);
    auto op1 = Cliente::operador(porta());
    EXPECT_EQ(op1->ler(), pedido_estado(1));
    EXPECT_EQ(t->ler(), STATUS_COM_OP);
    op1->mandar("{\"ev\": \"vivo\", \"n\": 2}");

    auto op2 = Cliente::operador(porta());
    const auto r = op1->fim();
    EXPECT_EQ(r.code, 4000);
    EXPECT_EQ(std::string(r.reason.data(), r.reason.size()), "outro operador assumiu");
    EXPECT_EQ(op2->ler(), pedido_estado(1));
    // The replaced session ends while the newcomer waits for its close, so the
    // screens hear of the departure first.
    EXPECT_EQ(t->ler(), OP_SAIU);
    EXPECT_EQ(t->ler(), STATUS_COM_OP);
    EXPECT_EQ(h.registro->linhas(), (std::vector<std::string>{"hub: operador conectado", "hub: operador desconectado",
                                                              "hub: operador conectado"}));

    // The second one stays the operator: commands reach it and nobody hears "operador": false.
    t->mandar("{\"cmd\": \"a\", \"rid\": 1}");
    EXPECT_EQ(op2->ler(), "{\"cmd\": \"a\", \"rid\": 1, \"de\": 1}");
    op2->mandar("{\"ev\": \"ok\"}");
    EXPECT_EQ(t->ler(), "{\"ev\": \"ok\"}");
    EXPECT_EQ(h.registro->contar("hub: operador desconectado"), 1u);
    EXPECT_EQ(h.hub->rodando.load(), 2);

    // Its departure is announced, and the hub answers again.
    op2->fechar();
    EXPECT_EQ(t->ler(), OP_SAIU);
    EXPECT_TRUE(h.registro->esperar("hub: operador desconectado", 2));
    t->mandar("{\"cmd\": \"a\", \"rid\": 2}");
    EXPECT_EQ(t->ler(), recusa("2"));
    EXPECT_EQ(h.hub->rodando.load(), 2);
}

TEST_F(Sessoes, TextoQueNaoSePodeCodificarNaoESeEnviado) {
    // A lone surrogate escape reads as JSON but has no UTF-8 form: nothing is
    // sent for it (a peer would have to drop the connection), the sessions go on.
    auto op = Cliente::operador(porta());
    auto t = tela();
    EXPECT_EQ(t->ler(), STATUS_COM_OP);
    op->ler();
    op->mandar("{\"ev\": \"x\", \"v\": \"\\ud800\"}");
    op->mandar("{\"ev\": \"sonda\"}");
    EXPECT_EQ(t->ler(), "{\"ev\": \"sonda\"}");
    t->mandar("{\"cmd\": \"x\", \"v\": \"\\udc00\"}");
    t->mandar("{\"cmd\": \"y\"}");
    EXPECT_EQ(op->ler(), "{\"cmd\": \"y\", \"de\": 1}");
}
