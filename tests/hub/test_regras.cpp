// Pure rules of the hub: origins, admission, the log's quoted literal, and the
// values taken from the operator's messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "comum/programa.h"
#include "comum/erros.h"
#include "cliente_ws.h"
#include "hub/admissao.h"
#include "hub/mensagens.h"
#include "hub/origens.h"

using davu::Admissao;
using davu::Json;

TEST(Origens, PortaDoAgenteE8777SiteEItensExtra) {
    std::set<std::string> esperado{"http://127.0.0.1:47777", "http://localhost:47777",
                                   "http://127.0.0.1:8777", "http://localhost:8777"};
    for (const auto& o : davu::ORIGENS_SITE) esperado.insert(o);
    EXPECT_EQ(davu::montar_origens(47777, ""), esperado);

    // Works on a copy of the base set, so the items of one case can't hide a missing item in the
    // next.
    auto com_extra = [&](std::string_view extra, std::initializer_list<std::string> itens) {
        auto e = esperado;
        e.insert(itens);
        EXPECT_EQ(davu::montar_origens(47777, extra), e) << extra;
    };
    // Items stay exactly as written: a leading blank makes another origin.
    com_extra("http://127.0.0.1:9001, http://127.0.0.1:9002",
              {"http://127.0.0.1:9001", " http://127.0.0.1:9002"});
    // Empty pieces between commas are dropped: this text splits into four pieces and adds one
    // origin, not an empty one that would match a client sending no origin.
    com_extra(",,http://127.0.0.1:9001,", {"http://127.0.0.1:9001"});
    // No case folding either, which agrees with the admission cases below, where a capitalised
    // scheme is refused.
    com_extra("HTTP://X:1", {"HTTP://X:1"});
}

// The variable is removed right after construction, so the origins must have been read by the
// constructor. The second argument, 5000, is the port that enters the set; 47777 is therefore
// absent. The 9002 item is stored with its leading blank and the exact lookup misses it. A hub
// that was only built counts nothing running and has not signalled that it is ready.
TEST(Origens, HubLeDavuOrigensExtraNoConstrutor) {
    davu::definir_variavel("DAVU_ORIGENS_EXTRA", "http://127.0.0.1:9001, http://127.0.0.1:9002");
    davu::Hub hub(0, 5000, teste::CHAVE, "0.5.0");
    davu::remover_variavel("DAVU_ORIGENS_EXTRA");
    EXPECT_TRUE(hub.origens.count("http://127.0.0.1:9001"));
    EXPECT_FALSE(hub.origens.count("http://127.0.0.1:9002"));
    EXPECT_TRUE(hub.origens.count("http://localhost:5000"));
    EXPECT_FALSE(hub.origens.count("http://localhost:47777"));
    EXPECT_EQ(hub.rodando.load(), 0);
    EXPECT_FALSE(hub.pronto.sinalizado());
}

// Path, key and origin are compared as literal text. The path goes by prefix and is
// case-sensitive: "/telas" is a screen, "/TELA" and "//tela" are unknown even from a good origin.
// Percent escapes are not decoded, so "%30" does not stand for "0" in a key. An operator needs
// both key and origin, and failing either gives the same result; a screen needs the origin alone.
TEST(Admissao, TestesLiteraisDeCaminhoChaveEOrigem) {
    const std::string k = teste::CHAVE;
    const auto origens = davu::montar_origens(47777, "");
    struct Caso {
        std::string alvo, origem;
        Admissao esperado;
    } casos[] = {
        {"/operador?chave=" + k, "http://127.0.0.1:47777", Admissao::operador},
        {"/operador?chave=" + k, "http://localhost:8777", Admissao::operador},
        {"/operador?a=1&chave=" + k + "&b=2", "http://localhost:47777", Admissao::operador},
        {"/operador?chave=" + k + "zz", "http://127.0.0.1:8777", Admissao::operador},
        {"/operadores/x?chave=" + k, "http://127.0.0.1:47777", Admissao::operador},
        {"/operador", "http://127.0.0.1:47777", Admissao::operador_recusado},
        {"/operador?chave=" + k.substr(1), "http://127.0.0.1:47777", Admissao::operador_recusado},
        {"/operador?chave=0123456789ABCDEF0123456789ABCDEF", "http://127.0.0.1:47777",
         Admissao::operador_recusado},
        {"/operador?chave=%30" + k.substr(1), "http://127.0.0.1:47777", Admissao::operador_recusado},
        {"/operador?chave%3D" + k, "http://127.0.0.1:47777", Admissao::operador_recusado},
        {"/operador?chave=" + k, "http://127.0.0.1:47777/", Admissao::operador_recusado},
        {"/operador?chave=" + k, "HTTP://127.0.0.1:47777", Admissao::operador_recusado},
        {"/operador?chave=" + k, "http://127.0.0.1:47778", Admissao::operador_recusado},
        {"/operador?chave=" + k, "", Admissao::operador_recusado},
        {"/tela", "http://127.0.0.1:47777", Admissao::tela},
        {"/telas", "http://localhost:8777", Admissao::tela},
        {"/tela?x=1", "http://127.0.0.1:8777", Admissao::tela},
        {"/tela", "", Admissao::tela_recusada},
        {"/tela", "https://evil.example", Admissao::tela_recusada},
        {"/", "http://127.0.0.1:47777", Admissao::caminho_desconhecido},
        {"/TELA", "http://127.0.0.1:47777", Admissao::caminho_desconhecido},
        {"/Operador?chave=" + k, "http://127.0.0.1:47777", Admissao::caminho_desconhecido},
        {"//tela", "http://127.0.0.1:47777", Admissao::caminho_desconhecido},
    };
    for (const auto& c : casos)
        EXPECT_EQ(davu::admitir(c.alvo, c.origem, k, origens), c.esperado) << c.alvo << " " << c.origem;
}

TEST(Admissao, TextoCitadoDaOrigem) {
    struct Caso {
        std::string valor, esperado;
    } casos[] = {
        {"", "''"},
        {"https://evil.example", "'https://evil.example'"},
        {"a'b", "\"a'b\""},
        {"a'b\"c", "'a\\'b\"c'"},
        {"a\"b", "'a\"b'"},
        {"a\\b", "'a\\\\b'"},
        {"a\tb\nc\rd", "'a\\tb\\nc\\rd'"},
        {std::string("\x01\x7f", 2), "'\\x01\\x7f'"},
        {"\xc3\xa9", "'\\udcc3\\udca9'"},
        {"x'\\", "\"x'\\\\\""},
    };
    for (const auto& c : casos) EXPECT_EQ(davu::texto_citado(c.valor), c.esperado) << c.valor;
}

// Empty or false values of every kind count as 0, including an empty list. Numbers are cut towards
// zero, so -2.9 gives -2, and those too large are clamped to the 64-bit limits. Text is stricter:
// blanks around it are dropped, Unicode ones too, then only an optional sign and digits may
// remain.
TEST(Mensagens, InteiroDoBatimento) {
    // Both limits matter as results: 18446744073709551615 fits an unsigned 64-bit number but must
    // still clamp to MAX, while the text of MIN is in range and must be read without overflow.
    const int64_t MAX = std::numeric_limits<int64_t>::max(), MIN = std::numeric_limits<int64_t>::min();
    struct Caso {
        const char* json;
        int64_t esperado;
    } casos[] = {
        {"null", 0}, {"false", 0}, {"0", 0}, {"0.0", 0}, {"\"\"", 0}, {"[]", 0}, {"{}", 0},
        {"true", 1}, {"3", 3}, {"-4", -4}, {"2.9", 2}, {"-2.9", -2}, {"\"12\"", 12},
        {"\" -7 \"", -7}, {"\"+5\"", 5}, {"\"\\t8\\n\"", 8}, {"\"\u00a09\u3000\"", 9},
        {"\"\u0663\"", 3},  // any script's decimal digit, as a whole-number text reads
        {"1e300", MAX}, {"-1e300", MIN}, {"18446744073709551615", MAX},
        {"\"99999999999999999999\"", MAX}, {"\"-9223372036854775808\"", MIN},
    };
    for (const auto& c : casos) EXPECT_EQ(davu::inteiro_batimento(davu::ler_json(c.json)), c.esperado) << c.json;

    // These must raise Falha instead of giving 0. Text "1.5" fails although the number 2.9 is
    // accepted, and a lone blank fails although empty text is 0. Infinity is refused, not clamped
    // as 1e300 is.
    for (const char* ruim : {"\"abc\"", "\"1.5\"", "\"1 2\"", "\" \"", "\"+\"", "\"- 1\"", "\"0x10\"",
                             "[1]", "{\"a\": 1}", "NaN", "Infinity", "-Infinity"})
        EXPECT_THROW(davu::inteiro_batimento(davu::ler_json(ruim)), davu::Falha) << ruim;
}

// Unlike the heartbeat's number, a destination is never rounded or clamped: 2.0 equals 2 and true
// equals 1, but 2.5, text, NaN and values beyond 64 bits give nullopt, meaning that no screen
// matches. A negative number is still returned as it is.
TEST(Mensagens, TelaDoPara) {
    struct Caso {
        const char* json;
        std::optional<int64_t> esperado;
    } casos[] = {
        {"2", 2}, {"2.0", 2}, {"true", 1}, {"-3", -3}, {"2.5", std::nullopt}, {"\"2\"", std::nullopt},
        {"NaN", std::nullopt}, {"1e300", std::nullopt}, {"18446744073709551615", std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(davu::tela_destino(davu::ler_json(c.json)), c.esperado) << c.json;
    // Non-empty lists and objects throw instead of giving nullopt; in the session tests such a
    // "para" ends the operator's session with code 1011.
    EXPECT_THROW(davu::tela_destino(davu::ler_json("[1]")), davu::Falha);
    EXPECT_THROW(davu::tela_destino(davu::ler_json("{\"a\": 1}")), davu::Falha);
}

// Unreadable input gives an empty optional, not an exception, so a session can skip the message
// and go on. The second argument tells whether the frame was binary.
TEST(Mensagens, LeituraECodificacao) {
    EXPECT_FALSE(davu::ler_mensagem("nao e json", false));
    EXPECT_FALSE(davu::ler_mensagem(std::string(5000, '['), false));  // deeper than the reader's limit
    EXPECT_FALSE(davu::ler_mensagem("{\"a\": \"\xff\"}", true));        // binary, not UTF-8
    ASSERT_TRUE(davu::ler_mensagem("{\"a\": \"ação\"}", true));
    // Encoding keeps the keys in the order they arrived, puts a blank after each comma and colon,
    // and leaves accents unescaped. The session tests compare whole texts, so a change in any of
    // these breaks them too.
    EXPECT_EQ(*davu::codificar(*davu::ler_mensagem("{\"b\":1,\"a\":[true,null,2.5,\"ação\"]}", false)),
              "{\"b\": 1, \"a\": [true, null, 2.5, \"ação\"]}");
    EXPECT_EQ(*davu::codificar(davu::msg_agente("0.5.0", false)),
              "{\"ev\": \"agente\", \"versao\": \"0.5.0\", \"operador\": false}");
    EXPECT_EQ(*davu::codificar(davu::msg_operador_saiu()), "{\"ev\": \"agente\", \"operador\": false}");
    EXPECT_EQ(*davu::codificar(davu::msg_pedido_estado(3)), "{\"cmd\": \"estado\", \"de\": 3, \"rid\": 0}");
    // A default Json is null, which is what a command without "rid" gets back in "resp".
    EXPECT_EQ(*davu::codificar(davu::msg_recusa(Json())),
              "{\"ev\": \"resposta\", \"resp\": null, \"erro\": \"o operador do agente ainda está iniciando\"}");
}
