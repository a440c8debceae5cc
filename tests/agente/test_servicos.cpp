// Port probe, the agent log, the command line and the small rules the GUI
// uses (quit question, console lines, navigation, browser switches, icon,
// where a finished download goes).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>

#include "agente/aparencia.h"
#include "tests/apoio/plataforma.h"
#include "agente/argumentos.h"
#include "agente/configuracao_agente.h"
#include "agente/console.h"
#include "agente/download.h"
#include "agente/navegacao.h"
#include "agente/portas.h"
#include "agente/registro.h"
#include "agente/saida.h"
#include "apoio_agente.h"
#include "comum/datas.h"
#include "comum/erros.h"

namespace davu {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::tcp;
using teste::PastaTemp;

TEST(PortaLivre, PreferidaLivreOuAtribuida) {
    const int livre = teste::porta_livre_teste();
    EXPECT_EQ(porta_livre(livre), livre);
    // The probe does not hold the port: it can be bound again at once.
    EXPECT_EQ(porta_livre(livre), livre);

    asio::io_context io;
    // A listening acceptor on a port picked by the system makes that port busy for the rest of the
    // test.
    tcp::acceptor ocupante(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    const int ocupada = ocupante.local_endpoint().port();
    const int outra = porta_livre(ocupada);
    EXPECT_NE(outra, ocupada);
    EXPECT_GT(outra, 0);

    // 0 asks for whatever port is free, and the result has to be the real number, not the 0 passed
    // in.
    EXPECT_GT(porta_livre(0), 0);
}

TEST(PortaLivre, ForaDoIntervaloNaoEErroDoSistema) {
    // These values would turn into valid ports if they were narrowed before the check: in 16 bits
    // -1 becomes 65535 and 65536 becomes 0, and 2^40 becomes 0 even in 32 bits.
    for (int64_t p : {int64_t{-1}, int64_t{65536}, int64_t{1} << 40}) {
        try {
            porta_livre(p);
            ADD_FAILURE() << p;
        } catch (const Falha& e) {
            // An out-of-range port must be told apart from the case where the system has no port
            // to give, so the message has to differ from that one.
            EXPECT_NE(std::string(e.what()), "sem porta livre");
        }
    }
}

TEST(Registro, RegistroComCarimboLocal) {
    PastaTemp t;
    const fs::path log = t / "agente.log";
    const int64_t antes = agora_epoch();
    registrar_em(log, "agente encerrado");
    registrar_em(log, "duas\nlinhas");
    const int64_t depois = agora_epoch();
    // Written in text mode: the system's line ends, also inside a message.
    const std::string bruto = teste::ler(log);
    const std::string texto = teste::sem_cr(bruto);
    EXPECT_EQ(bruto, teste::com_fim_de_linha(texto));
    const std::vector<std::string> ls = teste::linhas(texto);
    ASSERT_EQ(ls.size(), 3u) << texto;
    EXPECT_EQ(texto.back(), '\n');
    // The stamp is local time, formatted with one blank after the seconds.
    const std::string carimbo = ls[0].substr(0, 20);
    EXPECT_TRUE(carimbo == formatar_local(antes, "%Y-%m-%d %H:%M:%S ") ||
                carimbo == formatar_local(depois, "%Y-%m-%d %H:%M:%S "))
        << carimbo;
    EXPECT_EQ(ls[0].substr(20), "agente encerrado");
    EXPECT_EQ(ls[1].substr(20), "duas");
    EXPECT_EQ(ls[2], "linhas");  // only the first line of a message is stamped
}

TEST(Registro, FalhaDoArquivoEIgnorada) {
    PastaTemp t;
    EXPECT_NO_THROW(registrar_em(t / "sumiu" / "agente.log", "x"));
    EXPECT_FALSE(fs::exists(t / "sumiu"));
#ifndef _WIN32  // a folder's permissions are POSIX's; root writes through any
    if (::geteuid() != 0) {
        fs::create_directories(t / "ro");
        fs::permissions(t / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_NO_THROW(registrar_em(t / "ro" / "agente.log", "x"));
        EXPECT_FALSE(fs::exists(t / "ro" / "agente.log"));
    }
#endif
    fs::create_directories(t / "pasta.log");  // a folder in the file's place
    EXPECT_NO_THROW(registrar_em(t / "pasta.log", "x"));
}

TEST(Registro, NaPastaDeDados) {
    PastaTemp t;
    // DATA is shared by the whole process, so it is put back before the check to keep later tests
    // away from the temporary folder.
    const fs::path antes = DATA;
    DATA = t.caminho();
    registrar("agente 0.5.0 iniciado: http 1, hub 2");
    DATA = antes;
    EXPECT_EQ(teste::mensagens_log(t.caminho()), std::vector<std::string>{"agente 0.5.0 iniciado: http 1, hub 2"});
}

TEST(Argumentos, LinkEBackground) {
    using V = std::vector<std::string>;
    struct Caso {
        V args;
        bool link;
        V efetivos;
    };
    // A link is an argument after the program's name that starts with "davu:" in any letter case;
    // a leading blank or a missing colon rules it out. It adds "--background" at the end unless
    // that is already there, as {"p", "--background", "DAVU:x"} staying unchanged shows.
    const std::vector<Caso> casos = {
        {{"davu_desktop"}, false, {"davu_desktop"}},
        {{"davu:x"}, false, {"davu:x"}},  // the first element is the program
        {{"p", "davu:abrir"}, true, {"p", "davu:abrir", "--background"}},
        {{"p", "DaVu:"}, true, {"p", "DaVu:", "--background"}},
        {{"p", "--background", "DAVU:x"}, true, {"p", "--background", "DAVU:x"}},
        {{"p", "davu"}, false, {"p", "davu"}},
        {{"p", " davu:x"}, false, {"p", " davu:x"}},
        {{"p", "x", "davu:y"}, true, {"p", "x", "davu:y", "--background"}},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(pelo_link(c.args), c.link) << c.args.back();
        EXPECT_EQ(argumentos_efetivos(c.args), c.efetivos) << c.args.back();
    }
    // Options are compared whole and with case, unlike the link prefix.
    EXPECT_TRUE(tem_argumento({"p", "--headless"}, "--headless"));
    EXPECT_FALSE(tem_argumento({"p", "--backgroundx"}, "--background"));
    EXPECT_FALSE(tem_argumento({"p", "--Background"}, "--background"));
}

TEST(SairDeVez, ContagemDaPagina) {
    struct Caso {
        Json resposta;
        std::optional<int64_t> n;
    };
    // The page may answer with any JSON value. Null, false, zero and empty values count as 0, and
    // true as 1. Numbers lose their fraction toward zero, so 1.7 gives 1 and -2.9 gives -2. Text
    // has to be a whole integer, blanks around it allowed: " 12 " gives 12 but "1.5" gives
    // nullopt, as do infinity, NaN and filled arrays or objects.
    const std::vector<Caso> casos = {
        {nullptr, 0},
        {false, 0},
        {0, 0},
        {0.0, 0},
        {"", 0},
        {Json::array(), 0},
        {Json::object(), 0},
        {true, 1},
        {1, 1},
        {1.7, 1},
        {-2.9, -2},
        {"1", 1},
        {" 12 ", 12},
        {"abc", std::nullopt},
        {"1.5", std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {Json::array({1}), std::nullopt},
        {Json::object({{"a", 1}}), std::nullopt},
    };
    for (const Caso& c : casos) EXPECT_EQ(contagem_tela(c.resposta), c.n) << c.resposta.dump();
}

TEST(SairDeVez, TextoDaPergunta) {
    // Only a total of exactly 0 gives the short question; the -1 below still gets the counting
    // text.
    EXPECT_EQ(texto_pergunta(total_rodando(0, 0)), "Sair do ORVELA Davu?");
    EXPECT_EQ(texto_pergunta(total_rodando(2, 1)), "3 caixinha(s) operando neste PC. Sair do Davu e parar tudo?");
    EXPECT_EQ(texto_pergunta(1), "1 caixinha(s) operando neste PC. Sair do Davu e parar tudo?");
    EXPECT_EQ(texto_pergunta(total_rodando(0, -1)), "-1 caixinha(s) operando neste PC. Sair do Davu e parar tudo?");
    // The sum stops at the largest value, because going past INT64_MAX is undefined for signed
    // integers.
    EXPECT_EQ(total_rodando(INT64_MAX, 1), INT64_MAX);
}

TEST(Console, LinhaDoOperador) {
    struct Caso {
        std::string fonte;
        std::string arquivo;
    };
    // Query and fragment have to go before the last slash is searched: for "a.js#x/y" the other
    // order would give "y". Dropping the query also keeps the chave value of the operator page's
    // address out of the line. An address ending in a slash gives an empty name.
    const std::vector<Caso> casos = {
        {"http://127.0.0.1:47777/js/motor.js", "motor.js"},
        {"http://127.0.0.1:47777/js/motor.js?v=3", "motor.js"},
        {"http://127.0.0.1:47777/operador.html?hub=47778&chave=abc", "operador.html"},
        {"http://127.0.0.1:47777/a.js#x/y", "a.js"},
        {"http://127.0.0.1:47777/a.js?q=1/2#f", "a.js"},
        {"http://127.0.0.1:47777/", ""},
        {"motor.js", "motor.js"},
        {"", ""},
    };
    for (const Caso& c : casos) EXPECT_EQ(nome_arquivo_fonte(c.fonte), c.arquivo) << c.fonte;
    EXPECT_EQ(linha_console("falhou", "http://127.0.0.1:1/js/motor.js?x", 120), "operador: falhou (motor.js:120)");
    // The parentheses stay even without a source, so the line keeps one shape.
    EXPECT_EQ(linha_console("sem fonte", "", 0), "operador: sem fonte (:0)");
    // A line break in the message is passed on as it is.
    EXPECT_EQ(linha_console("a\nb", "x.js", 1), "operador: a\nb (x.js:1)");
}

TEST(Navegacao, ForaDaMaquinaVaiAoNavegador) {
    struct Caso {
        const char* esquema;
        const char* host;
        bool fora;
    };
    const std::vector<Caso> casos = {
        {"http", "127.0.0.1", false}, {"https", "localhost", false}, {"http", "example.com", true},
        {"https", "app.deriv.com", true}, {"http", "::1", true},       {"http", "127.0.0.2", true},
        {"file", "example.com", false}, {"data", "", false},          {"about", "", false},
        {"http", "", true},
    };
    for (const Caso& c : casos) EXPECT_EQ(abrir_fora(c.esquema, c.host), c.fora) << c.esquema << "://" << c.host;
}

TEST(Aparencia, FlagsDoNavegador) {
    const std::string f =
        "--disable-background-timer-throttling --disable-renderer-backgrounding "
        "--disable-backgrounding-occluded-windows";
    EXPECT_EQ(flags_navegador(std::nullopt), f);
    EXPECT_EQ(flags_navegador(""), f);
    // Leading blanks of the existing value are removed but the trailing one is kept, which
    // together with the separator gives two blanks before the added switches.
    EXPECT_EQ(flags_navegador("  --no-sandbox "), "--no-sandbox  " + f);
    EXPECT_EQ(flags_navegador(f), f + " " + f);  // appended at every start
}

TEST(Aparencia, Icone) {
    PastaTemp t;
    // With no candidate file there is no icon, and the result is nullopt instead of a path that
    // does not exist.
    EXPECT_EQ(escolher_icone(t.caminho()), std::nullopt);
    teste::escrever(t / "assets" / "favicon.png", "x");
    EXPECT_EQ(escolher_icone(t.caminho()), t / "assets" / "favicon.png");
    // Both files exist now, and Davu.ico takes precedence over the favicon.
    teste::escrever(t / "Davu.ico", "x");
    EXPECT_EQ(escolher_icone(t.caminho()), t / "Davu.ico");
}

TEST(Download, MoverSemPerderOArquivo) {
    PastaTemp t;
    teste::escrever(t / "espera" / "a.txt", "novo");
    teste::escrever(t / "destino" / "a.txt", "velho");
    // Onto an existing file: replaced whole.
    EXPECT_FALSE(mover_arquivo(t / "espera" / "a.txt", t / "destino" / "a.txt"));
    EXPECT_EQ(teste::ler(t / "destino" / "a.txt"), "novo");
    EXPECT_FALSE(fs::exists(t / "espera" / "a.txt"));

    // Where nothing can be written: the file stays, no partial copy is left.
    teste::escrever(t / "espera" / "b.txt", "dados");
    teste::escrever(t / "arquivo", "x");
    const std::error_code ec = mover_arquivo(t / "espera" / "b.txt", t / "arquivo" / "b.txt");
    EXPECT_EQ(ec.default_error_condition(), teste::ERRC_ARQUIVO_NO_CAMINHO) << ec.message();
    EXPECT_EQ(teste::ler(t / "espera" / "b.txt"), "dados");
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(t / "espera"), {}), std::vector<fs::path>{t / "espera" / "b.txt"});
}

TEST(Download, NomeLivreNaPastaDosNaoSalvos) {
    PastaTemp t;
    EXPECT_EQ(caminho_livre(t.caminho(), "rel.csv"), t / "rel.csv");
    teste::escrever(t / "rel.csv", "1");
    EXPECT_EQ(caminho_livre(t.caminho(), "rel.csv"), t / "rel (2).csv");
    teste::escrever(t / "rel (2).csv", "2");
    fs::create_directories(t / "rel (3).csv");  // a folder of that name counts too
    EXPECT_EQ(caminho_livre(t.caminho(), "rel.csv"), t / "rel (4).csv");
    teste::escrever(t / "LEIAME", "x");
    EXPECT_EQ(caminho_livre(t.caminho(), "LEIAME"), t / "LEIAME (2)");
}

}  // namespace
}  // namespace davu
