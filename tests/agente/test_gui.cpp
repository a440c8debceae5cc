// The agent with its window under an X server: the quit path through the tray
// (question, No, Yes, lock released, closing line), the window's close and
// navigation rules, the operator page's heartbeat and console lines, and a
// second instance started through a link.
#ifdef DAVU_GUI_TESTE
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "apoio_agente.h"

namespace davu::teste {
namespace {

const std::string INDEX = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>app</title></head>
<body>app
<script>
window.davuRodando = function () { return 1; };
window.addEventListener('load', function () {
  window.open(location.origin + '/novo.html');
  setTimeout(function () { location.href = 'https://exemplo.invalid/fora'; }, 200);
});
</script>
</body></html>
)";

const std::string OPERADOR = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>operador</title>
<script src="js/motor.js?v=1"></script>
</head><body>
<script>
var q = new URLSearchParams(location.search);
var ws = new WebSocket('ws://127.0.0.1:' + q.get('hub') + '/operador?chave=' + q.get('chave'));
ws.onopen = function () { ws.send(JSON.stringify({ev: 'vivo', n: 2})); };
console.info('informação');
console.warn('aviso do operador');
console.error('erro do operador\nsegunda linha');
</script>
</body></html>
)";

const std::string MOTOR = "// motor\nconsole.warn(\"aviso do motor\");\n";

int linha_de(const std::string& texto, const std::string& trecho) {
    const size_t pos = texto.find(trecho);
    return 1 + static_cast<int>(std::count(texto.begin(), texto.begin() + static_cast<long>(pos), '\n'));
}

// A plain app page for runs of the real agent, which must not hand anything
// to the system's browser.
const std::string INDEX_SIMPLES = "<!doctype html><html><body>app</body></html>\n";

struct Instalacao {
    PastaTemp t;
    ServidorX x;
    fs::path app = t / "app";
    fs::path data = t / "data";
    fs::path programa;

    explicit Instalacao(const fs::path& origem, const std::string& index = INDEX) {
        programa = copiar_programa(origem, app);
        escrever(app / "index.html", index);
        escrever(app / "operador.html", OPERADOR);
        escrever(app / "js" / "motor.js", MOTOR);
    }

    // The environment of one GUI run: its own display and its own XDG folders,
    // so that runs never share the web engine's files.
    Ambiente ambiente(int http, int hub) const {
        Ambiente a = ambiente_agente(data, http, hub);
        a["DISPLAY"] = x.display();
        const fs::path xdg = t / "xdg";
        fs::create_directories(xdg);
        fs::permissions(xdg, fs::perms::owner_all, fs::perm_options::replace);
        for (const char* n : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            a[n] = xdg.string();
        a["HOME"] = (t / "casa").string();
        // No GPU under the X server of the tests.
        a["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu";
        return a;
    }

    std::unique_ptr<Processo> iniciar(const std::vector<std::string>& args, const Ambiente& env,
                                      const std::string& nome = "stderr") const {
        std::vector<std::string> argv = {programa.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Processo>(argv, env, t / (nome + ".txt"));
    }

    bool no_log(const std::string& mensagem) const {
        const auto ms = mensagens_log(data);
        return std::find(ms.begin(), ms.end(), mensagem) != ms.end();
    }
};

// The web engine under a bare X server now and then never starts loading;
// such a run is thrown away and tried again in a fresh installation. The
// scripted runs skip when no attempt starts (the plain agent run below fails).
constexpr int TENTATIVAS = 3;

// One scripted run of the test agent: its printed lines until "fim:", and its
// exit status (nullopt when no attempt got past `marco`).
struct Roteiro {
    std::vector<std::string> saida;
    std::optional<int> rc;
    std::unique_ptr<Instalacao> inst;
};

Roteiro rodar(const std::vector<std::string>& args, const Ambiente& extra, const std::string& marco,
              const std::function<void(Instalacao&)>& preparar = {}) {
    Roteiro r;
    for (int tentativa = 0; tentativa < TENTATIVAS && !r.rc; ++tentativa) {
        r.inst = std::make_unique<Instalacao>(DAVU_GUI_TESTE);
        if (preparar) preparar(*r.inst);
        Ambiente env = r.inst->ambiente(porta_livre_teste(), porta_livre_teste());
        // "{T}" in a value stands for the installation's folder.
        for (const auto& [k, v] : extra) {
            std::string valor = v.value_or("");
            if (const size_t i = valor.find("{T}"); i != std::string::npos) valor.replace(i, 3, r.inst->t.caminho().string());
            env[k] = valor;
        }
        auto p = r.inst->iniciar(args, env);
        r.saida.clear();
        bool andou = false;
        for (;;) {
            const auto l = p->linha(andou ? 60s : 25s);
            if (!l) break;
            r.saida.push_back(*l);
            andou = andou || l->rfind(marco, 0) == 0;
            if (l->rfind("fim:", 0) == 0) break;
        }
        if (andou) r.rc = p->esperar(30s);
        if (!r.rc) {
            std::string tudo;
            for (const auto& l : r.saida) tudo += "  " + l + "\n";
            std::printf("tentativa %d sem fim:\n%s", tentativa + 1, tudo.c_str());
            std::fflush(stdout);
        }
    }
    return r;
}

TEST(GuiAgente, SairPelaBandejaDepoisDeFecharAJanela) {
    Roteiro r = rodar({}, {}, "fechou:");
    if (!r.rc) GTEST_SKIP() << "the web engine never started loading in any attempt";
    EXPECT_EQ(*r.rc, 0);
    const std::vector<std::string>& saida = r.saida;
    const std::unique_ptr<Instalacao>& inst = r.inst;

    auto tem = [&](const std::string& l) { return std::find(saida.begin(), saida.end(), l) != saida.end(); };
    std::string tudo;
    for (const auto& l : saida) tudo += l + "\n";
    const std::string pergunta = "pergunta: 3 caixinha(s) operando neste PC. Sair do Davu e parar tudo? | ORVELA Davu";
    EXPECT_EQ(std::count(saida.begin(), saida.end(), pergunta), 2) << tudo;
    EXPECT_TRUE(tem("depois do não: bandeja=sim")) << tudo;
    EXPECT_TRUE(tem("fechou: visivel=não avisou=sim")) << tudo;
    EXPECT_TRUE(tem("abriu: visivel=sim")) << tudo;
    EXPECT_TRUE(tem("fim: 0")) << tudo;
    // Outside addresses and new windows (even local ones) go to the browser;
    // the window stays on the main address.
    std::smatch m;
    std::string url;
    for (const auto& l : saida)
        if (std::regex_match(l, m, std::regex("url: (http://127\\.0\\.0\\.1:\\d+/)"))) url = m[1];
    ASSERT_FALSE(url.empty()) << tudo;
    EXPECT_TRUE(tem("aberto: " + url + "novo.html")) << tudo;
    EXPECT_TRUE(tem("aberto: https://exemplo.invalid/fora")) << tudo;

    EXPECT_FALSE(fs::exists(inst->data / "davu.lock"));
    EXPECT_TRUE(fs::is_directory(inst->data / "web"));
    const auto ms = mensagens_log(inst->data);
    ASSERT_FALSE(ms.empty());
    EXPECT_EQ(ms.back(), "agente encerrado");
    EXPECT_EQ(ms.front().rfind("agente 0.5.0 iniciado: http ", 0), 0u);
}

TEST(GuiAgente, DownloadsPeloDialogo) {
    Roteiro r = rodar({}, {{"DAVU_TESTE_ROTEIRO", "baixar"}, {"DAVU_TESTE_DESTINO", "{T}/destino/escolhido.txt"}}, "dialogo:", [](Instalacao& i) {
        escrever(i.app / "dl.txt", "conteúdo baixado\n");
        fs::create_directories(i.t / "casa" / "Downloads");
        fs::create_directories(i.t / "destino");
    });
    if (!r.rc) GTEST_SKIP() << "the web engine never started loading in any attempt";
    std::string tudo;
    for (const auto& l : r.saida) tudo += l + "\n";
    EXPECT_EQ(*r.rc, 0) << tudo;
    const fs::path casa = r.inst->t / "casa";
    // Started by the hidden operator page: no parent window, proposed in
    // Downloads of the home folder, saved under the chosen name and folder.
    ASSERT_GE(r.saida.size(), 4u) << tudo;
    EXPECT_EQ(r.saida[1], "dialogo: Salvar arquivo | " + (casa / "Downloads" / "sugerido.txt").string() + " | pai=não");
    EXPECT_EQ(r.saida[2], "pedido: aceito " + (r.inst->t / "destino" / "escolhido.txt").string());
    EXPECT_EQ(ler(r.inst->t / "destino" / "escolhido.txt"), "conteúdo baixado\n");
    EXPECT_FALSE(fs::exists(r.inst->t / "destino" / "sugerido.txt"));
    EXPECT_EQ(r.saida[3], "baixado: 2") << tudo;  // DownloadCompleted
    EXPECT_TRUE(fs::is_empty(casa / "Downloads"));
}

// Warnings and errors of the operator page, with the script's file name only.
void verificar_console_do_operador(const Instalacao* inst) {
    ASSERT_TRUE(esperar_ate([&] { return inst->no_log("operador: aviso do motor (motor.js:2)"); }, 10s));
    const int aviso = linha_de(OPERADOR, "console.warn"), erro = linha_de(OPERADOR, "console.error");
    EXPECT_TRUE(esperar_ate(
        [&] { return inst->no_log("operador: aviso do operador (operador.html:" + std::to_string(aviso) + ")"); },
        10s));
    const std::string texto = ler(inst->data / "agente.log");
    EXPECT_NE(texto.find(" operador: erro do operador\nsegunda linha (operador.html:" + std::to_string(erro) + ")\n"),
              std::string::npos)
        << texto;
    EXPECT_EQ(texto.find("informação"), std::string::npos);
    EXPECT_EQ(texto.find("chave="), std::string::npos);
}

TEST(GuiAgente, OperadorOcultoESegundaInstanciaPeloLink) {
    std::unique_ptr<Instalacao> inst;
    std::unique_ptr<Processo> primeiro;
    int http = 0, hub = 0;
    for (int tentativa = 0; tentativa < TENTATIVAS; ++tentativa) {
        primeiro.reset();
        inst = std::make_unique<Instalacao>(programa_agente(), INDEX_SIMPLES);
        http = porta_livre_teste();
        hub = porta_livre_teste();
        primeiro = inst->iniciar({"--background"}, inst->ambiente(http, hub), "primeiro");
        if (esperar_ate([&] { return inst->no_log("hub: operador conectado"); }, 30s)) break;
    }
    // Where the web engine never loads the hidden page in any attempt, the
    // page's checks are skipped; the lock and the second start are still checked.
    const bool conectou = inst->no_log("hub: operador conectado");
    ASSERT_TRUE(esperar_ate([&] { return fs::exists(inst->data / "davu.lock"); }, 30s));
    EXPECT_TRUE(primeiro->vivo());
    if (conectou) verificar_console_do_operador(inst.get());

    // A second start through a link: its own listeners on other ports, its
    // start line, then a silent end with 0 while the first holds the lock.
    auto segundo = inst->iniciar({"davu:abrir"}, inst->ambiente(http, hub), "segundo");
    EXPECT_EQ(segundo->esperar(60s), std::optional<int>(0));
    const auto ms = mensagens_log(inst->data);
    std::vector<std::string> inicios;
    for (const auto& l : ms)
        if (l.rfind("agente 0.5.0 iniciado: http ", 0) == 0) inicios.push_back(l);
    ASSERT_EQ(inicios.size(), 2u);
    EXPECT_EQ(inicios[0], "agente 0.5.0 iniciado: http " + std::to_string(http) + ", hub " + std::to_string(hub));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(inicios[1], m, std::regex(R"(agente 0\.5\.0 iniciado: http (\d+), hub (\d+))")));
    EXPECT_NE(std::stoi(m[1]), http);
    EXPECT_NE(std::stoi(m[2]), hub);
    EXPECT_FALSE(inst->no_log("agente encerrado"));
    EXPECT_TRUE(primeiro->vivo());
    EXPECT_TRUE(fs::exists(inst->data / "davu.lock"));
    EXPECT_EQ(obter(http, "/").status, 200);
    if (!conectou) GTEST_SKIP() << "the web engine never loaded the hidden page in any attempt";
}

}  // namespace
}  // namespace davu::teste
#endif
