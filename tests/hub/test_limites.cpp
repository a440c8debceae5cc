// The WebSocket layer's limits and time-outs, and the listener's start-up signals.
#include <gtest/gtest.h>


#include <algorithm>
#include <fstream>
#include <future>

#include "cliente_ws.h"
#include "tests/apoio/plataforma.h"

using namespace teste;

namespace {

// Raw HTTP exchange on a plain socket: returns what the server answers up to
// the end of its headers (or everything until it closes).
struct Bruto {
    // Must stay declared before s, which is built from it. The loop is never run, since all calls
    // here are synchronous.
    asio::io_context io;
    tcp::socket s{io};
    explicit Bruto(int porta) {
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(porta)));
        limitar_espera(s, 5s);
    }
    void mandar(const std::string& t) { asio::write(s, asio::buffer(t)); }
    // Reads byte by byte so that nothing after the blank line is consumed and a later fechada()
    // starts right behind the headers. If the server closes early, the part received so far is
    // returned.
    std::string ler_cabecalhos() {
        std::string r;
        char c;
        boost::system::error_code ec;
        while (r.find("\r\n\r\n") == std::string::npos && asio::read(s, asio::buffer(&c, 1), ec) == 1) r += c;
        return r;
    }
    // True when the server closed the connection (end of stream, not a time-out).
    bool fechada() {
        char c;
        boost::system::error_code ec;
        // Discards whatever still arrives, such as a close frame or an error response, until the
        // read fails. Only end of stream or a reset counts as closed.
        for (;;) {
            s.read_some(asio::buffer(&c, 1), ec);
            if (ec) return ec == asio::error::eof || ec == asio::error::connection_reset;
        }
    }
};

// Builds a complete upgrade request for a screen or operator path. Empty extensoes leaves the
// header out altogether, which is different from sending it without a value.
std::string pedido_upgrade(const std::string& alvo, const std::string& extensoes) {
    std::string r = "GET " + alvo + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                    "Origin: " + ORIGEM + "\r\n";
    if (!extensoes.empty()) r += "Sec-WebSocket-Extensions: " + extensoes + "\r\n";
    // The request ends in an empty line; DuasOrigensFalhamAConexao relies on these last two
    // characters to insert another header before them.
    return r + "\r\n";
}

// Finds a header by its exact spelling and returns its value, or "" when it is absent.
std::string cabecalho(const std::string& resposta, const std::string& nome) {
    const auto i = resposta.find("\r\n" + nome + ": ");
    if (i == std::string::npos) return "";
    // The 4 skips the line break before the name and the ": " after it: for a 24-letter name the
    // value starts 28 characters past i.
    const auto ini = i + nome.size() + 4;
    return resposta.substr(ini, resposta.find("\r\n", ini) - ini);
}

}  // namespace

TEST(Limites, MensagemAcimaDe8MiBFechaCom1009) {
    HubTeste h;
    auto op = Cliente::operador(h.porta());
    auto t = Cliente::tela(h.porta());
    t->ler();
    op->ler();
    // Exactly 8 MiB passes and is relayed.
    const std::string ini = "{\"cmd\": \"x\", \"p\": \"", fim = "\"}";
    // The wrapper takes 19 + 2 characters, so 8,388,587 letters fill the message to exactly the
    // limit.
    const std::string grande = ini + std::string(davu::MENSAGEM_MAX - ini.size() - fim.size(), 'a') + fim;
    ASSERT_EQ(grande.size(), 8388608u);
    t->mandar(grande);
    // The hub adds the sender's number, 9 characters here, so the relayed message is longer than 8
    // MiB: the limit applies to what the hub receives, not to what it sends.
    EXPECT_EQ(op->ler().size(), grande.size() + std::string(", \"de\": 1").size());
    // One byte too many is enough; the content does not matter, because the size alone must end
    // the connection.
    t->mandar(std::string(davu::MENSAGEM_MAX + 1, ' '));
    EXPECT_EQ(t->fim().code, 1009);
}

// A client that sends its whole oversized message before it reads anything
// still finds the close frame: the hub reads and discards the rest of the
// message instead of resetting the connection under it.
TEST(Limites, FechamentoRecebidoPorQuemAindaEstaMandando) {
    HubTeste h;
    // One client frame: FIN and opcode, masked payload of n bytes (key 0: as is).
    auto quadro = [](uint8_t primeiro, size_t n, char c) {
        std::string f;
        f.push_back(static_cast<char>(primeiro));
        f.push_back(static_cast<char>(0x80 | (n < 126 ? n : 127)));
        for (int k = 7; n >= 126 && k >= 0; --k) f.push_back(static_cast<char>((uint64_t(n) >> (8 * k)) & 0xFF));
        f.append(4, '\0');
        return f + std::string(n, c);
    };
    struct Caso {
        const char* nome;
        std::string dados;
        int codigo;
    };
    std::string fragmentos;
    for (int k = 0; k < 9; ++k) fragmentos += quadro((k == 8 ? 0x80 : 0) | (k == 0 ? 0x01 : 0x00), 1 << 20, 'f');
    const std::vector<Caso> casos = {
        {"um quadro de 9 MiB", quadro(0x81, 9 << 20, 'a'), 1009},
        {"nove fragmentos de 1 MiB", fragmentos, 1009},
        {"texto que não é UTF-8, e mais 8 MiB", quadro(0x81, 1, '\xff') + quadro(0x81, 8 << 20, 'b'), 1007},
    };
    for (const auto& c : casos) {
        Bruto b(h.porta());
        b.mandar(pedido_upgrade("/tela", ""));
        ASSERT_NE(b.ler_cabecalhos().find(" 101 "), std::string::npos) << c.nome;
        boost::system::error_code ec;
        asio::write(b.s, asio::buffer(c.dados), ec);
        EXPECT_FALSE(ec) << c.nome << ": " << ec.message();
        const std::string recebido = ler_ate_o_fim(b.s, ec);
        EXPECT_EQ(ec, asio::error::eof) << c.nome << ": " << ec.message();
        // Server frames are small and unmasked: the agent status, then the close.
        int codigo = 0;
        for (size_t i = 0; i + 2 <= recebido.size();) {
            const auto op = static_cast<uint8_t>(recebido[i]) & 0x0F;
            size_t n = static_cast<uint8_t>(recebido[i + 1]) & 0x7F, j = i + 2;
            if (n == 126) {
                n = (static_cast<uint8_t>(recebido[j]) << 8) | static_cast<uint8_t>(recebido[j + 1]);
                j += 2;
            }
            if (op == 8 && n >= 2 && j + 2 <= recebido.size())
                codigo = (static_cast<uint8_t>(recebido[j]) << 8) | static_cast<uint8_t>(recebido[j + 1]);
            i = j + n;
        }
        EXPECT_EQ(codigo, c.codigo) << c.nome;
    }
}

TEST(Limites, TextoQueNaoEUtf8FechaCom1007) {
    HubTeste h;
    auto t = Cliente::tela(h.porta());
    t->ler();
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the text is
    // invalid although its JSON quoting is complete.
    t->mandar("{\"cmd\": \"\xc3\x28\"}");
    EXPECT_EQ(t->fim().code, 1007);
    // The hub goes on serving.
    auto t2 = Cliente::tela(h.porta());
    EXPECT_EQ(t2->ler_doc()["ev"], "agente");
}

TEST(Limites, PingSemPongFechaCom1011) {
    TemposTeste tempos;
    tempos.ping = 100ms;
    tempos.pong = 200ms;
    tempos.fechamento = 300ms;
    HubTeste h(tempos);
    auto viva = Cliente::tela(h.porta());
    auto muda = Cliente::tela(h.porta());
    // Only viva's greeting is read here, so its next read has nothing to return until an operator
    // connects.
    EXPECT_EQ(viva->ler_doc()["operador"], false);

    // A peer that keeps reading answers every ping and is still there later.
    auto leitura = std::async(std::launch::async, [&] { return viva->ler(); });
    // Five times the 100 ms + 200 ms a silent peer is given, so viva is still connected only if
    // its pending read kept answering pings.
    std::this_thread::sleep_for(1500ms);
    auto op = Cliente::operador(h.porta());
    // The operator's arrival changes the status, and that message is what finally completes the
    // pending read.
    EXPECT_EQ(leitura.get(), "{\"ev\": \"agente\", \"versao\": \"0.5.0\", \"operador\": true}");
    EXPECT_EQ(op->ler_doc()["de"], 1);

    // A peer that reads nothing gets the close frame 1011 once its pong is overdue.
    const auto r = muda->fim();
    EXPECT_EQ(r.code, 1011);
    EXPECT_EQ(std::string(r.reason.data(), r.reason.size()), "keepalive ping timeout");
}

TEST(Limites, TelaQueMandaSemLerECortada) {
    // A screen that floods commands and reads none of the answers stalls only
    // itself, and is dropped once its pong is overdue.
    TemposTeste tempos;
    tempos.ping = 100ms;
    tempos.pong = 300ms;
    tempos.fechamento = 200ms;
    HubTeste h(tempos);
    Cliente t(h.porta(), "/tela");
    t.ws().next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
    const std::string cmd = "{\"cmd\": \"x\", \"rid\": \"" + std::string(10000, 'r') + "\"}";
    boost::system::error_code ec;
    // Up to 2000 commands of about 10 KB, some 20 MB in all; the first write error, once the hub
    // has cut the connection, ends the loop early.
    for (int i = 0; i < 2000 && !ec; ++i) t.ws().write(asio::buffer(cmd), ec);
    beast::flat_buffer buf;
    // Reads whatever answers had already arrived until the connection's error appears, even when
    // the writes had already failed.
    do {
        buf.clear();
        t.ws().read(buf, ec);
    } while (!ec);
    EXPECT_NE(ec, asio::error::would_block) << "still open: " << ec.message();
    EXPECT_NE(ec, asio::error::try_again) << "still open: " << ec.message();
    // Others are served meanwhile and after.
    auto outra = Cliente::tela(h.porta());
    EXPECT_EQ(outra->ler_doc()["ev"], "agente");
}

TEST(Limites, DeflateNegociadoComJanelasDe12Bits) {
    HubTeste h;
    // The server window is always answered as 12 bits. The client window appears only if the offer
    // named it, as the smaller of 12 and the offered value, so an offer of 10 stays 10. An unknown
    // extension or none gets no header, but the upgrade still succeeds.
    struct Caso {
        std::string oferta, resposta;
    } casos[] = {
        {"permessage-deflate; client_max_window_bits", "permessage-deflate; server_max_window_bits=12; client_max_window_bits=12"},
        {"permessage-deflate", "permessage-deflate; server_max_window_bits=12"},
        {"permessage-deflate; client_max_window_bits=10", "permessage-deflate; server_max_window_bits=12; client_max_window_bits=10"},
        {"x-webkit-deflate-frame", ""},
        {"", ""},
    };
    for (const auto& c : casos) {
        // Each of the five cases opens a screen connection and so uses up a number, which is why
        // the screen below appears as "de": 6.
        Bruto b(h.porta());
        b.mandar(pedido_upgrade("/tela", c.oferta));
        const std::string r = b.ler_cabecalhos();
        EXPECT_TRUE(r.starts_with("HTTP/1.1 101")) << r;
        EXPECT_EQ(cabecalho(r, "Sec-WebSocket-Extensions"), c.resposta) << c.oferta;
    }

    // Compressed traffic both ways, with clients that offer deflate.
    auto op = std::make_unique<Cliente>(h.porta(), "/operador?chave=" + CHAVE, ORIGEM, true);
    auto t = std::make_unique<Cliente>(h.porta(), "/tela", ORIGEM, true);
    EXPECT_NE(t->resposta[http::field::sec_websocket_extensions].find("permessage-deflate"), std::string::npos);
    EXPECT_EQ(t->ler(), "{\"ev\": \"agente\", \"versao\": \"0.5.0\", \"operador\": true}");
    op->ler();
    std::string carga;
    // About 300 KB of repetitive text with multi-byte letters: it compresses well, yet is far
    // longer than a 12-bit window of 4096 bytes, so the window has to slide many times in both
    // directions.
    for (int i = 0; i < 20000; ++i) carga += "tick " + std::to_string(i % 97) + " ação; ";
    t->mandar("{\"cmd\": \"x\", \"p\": \"" + carga + "\"}");
    const std::string recebido = op->ler();
    // Compared inside EXPECT_TRUE so that a failure prints the last 40 bytes instead of two huge
    // strings.
    EXPECT_TRUE(recebido == "{\"cmd\": \"x\", \"p\": \"" + carga + "\", \"de\": 6}") << recebido.substr(recebido.size() - 40);
    op->mandar("{\"ev\": \"y\", \"p\": \"" + carga + "\"}");
    EXPECT_TRUE(t->ler() == "{\"ev\": \"y\", \"p\": \"" + carga + "\"}");
}

TEST(Limites, AberturaIncompletaOuInvalidaNaoChegaAoHub) {
    TemposTeste tempos;
    // Short, so that the two connections that never finish their request are closed quickly.
    tempos.abertura = 200ms;
    HubTeste h(tempos);
    {
        Bruto calado(h.porta());
        EXPECT_TRUE(calado.fechada());
    }
    {
        Bruto pela_metade(h.porta());
        // The blank line that ends the headers is missing, so the server goes on waiting for the
        // rest until the opening time runs out.
        pela_metade.mandar("GET /tela HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        EXPECT_TRUE(pela_metade.fechada());
    }
    {
        Bruto sem_upgrade(h.porta());
        sem_upgrade.mandar("GET /tela HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + ORIGEM + "\r\n\r\n");
        const std::string r = sem_upgrade.ler_cabecalhos();
        EXPECT_TRUE(r.starts_with("HTTP/1.1 4")) << r;
    }
    // Checked before a valid client connects: none of the three failed openings may leave a line
    // in the hub's log.
    EXPECT_TRUE(h.registro->linhas().empty());
    auto t = Cliente::tela(h.porta());
    EXPECT_EQ(t->ler_doc()["ev"], "agente");
}

TEST(Limites, DuasOrigensFalhamAConexao) {
    TemposTeste tempos;
    tempos.fechamento = 200ms;
    HubTeste h(tempos);
    Bruto b(h.porta());
    std::string req = pedido_upgrade("/tela", "");
    // Inserted before the final two characters, the empty line, so the second Origin is still part
    // of the headers.
    req.insert(req.size() - 2, "Origin: " + ORIGEM + "\r\n");
    b.mandar(req);
    // The upgrade itself is accepted; the refusal comes afterwards, as the closing of the
    // connection.
    EXPECT_TRUE(b.ler_cabecalhos().starts_with("HTTP/1.1 101"));
    EXPECT_TRUE(b.fechada());
}

TEST(Escuta, PortaOcupadaDaErroEPronto) {
    asio::io_context io;
    // Port 0 lets the system choose a free port, and the acceptor stays open for the whole test so
    // that the hub cannot listen on it.
    tcp::acceptor ocupada(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const int porta = ocupada.local_endpoint().port();
    davu::Hub hub(porta, PORTA_HTTP, CHAVE, "0.5.0", [](const std::string&) {});
    hub.iniciar();
    // pronto is signalled on failure too, so a caller waiting for start-up does not hang; erro is
    // read only after it.
    ASSERT_TRUE(hub.pronto.esperar(10s));
    EXPECT_FALSE(hub.erro.empty());
    EXPECT_NE(hub.erro.find(std::to_string(porta)), std::string::npos) << hub.erro;
    EXPECT_EQ(hub.porta.load(), porta);
}

TEST(Escuta, PortaForaDoIntervaloDaErroSemEscutarEmOutra) {
    // A port no socket can have fails in the hub's thread, never wrapping onto
    // another one: 65536 + a free port must not end up listening on that port.
    int livre;
    {
        asio::io_context io;
        tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        // The acceptor closes at the end of this block, so the port is free again and a later
        // connection to it should be refused.
        livre = a.local_endpoint().port();
    }
    // Cut to 16 bits, 65536 + livre becomes livre itself, -1 becomes 65535 and 70000 becomes 4464,
    // all of them usable ports.
    for (const int porta : {65536 + livre, -1, 70000}) {
        SCOPED_TRACE(porta);
        davu::Hub hub(porta, PORTA_HTTP, CHAVE, "0.5.0", [](const std::string&) {});
        hub.start();
        ASSERT_TRUE(hub.pronto.esperar(10s));
        EXPECT_FALSE(hub.erro.empty());
        EXPECT_EQ(hub.porta.load(), porta);  // the agent still names the port it gave
        asio::io_context io;
        tcp::socket s(io);
        boost::system::error_code ec;
        // Would succeed in the first case if the number had wrapped, because the hub would then be
        // listening on livre.
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(livre)), ec);
        EXPECT_TRUE(ec);
    }
}

TEST(Escuta, ThreadDavuHubEscutaEmLoopback) {
    HubTeste h;
    ASSERT_TRUE(h.hub->pronto.sinalizado());
    EXPECT_TRUE(h.hub->erro.empty());
    EXPECT_GT(h.porta(), 0);
    const auto nomes = davu::teste::nomes_das_threads();
    EXPECT_NE(std::find(nomes.begin(), nomes.end(), "davu-hub"), nomes.end());
    // Not reachable on another local address.
    asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.2"), static_cast<unsigned short>(h.porta())), ec);
    EXPECT_TRUE(ec);
}
