// The agent with its window on a desktop of its own (X server, window manager,
// tray host): a fresh build's window and tray icon as the screen shows them,
// its end by SIGTERM, the quit path through the tray icon and its menu
// (question, No, Yes, lock released, closing line) with the pages' network and
// the tray menu going on while the question is open, the window's close and
// navigation rules, downloads through the save dialog (one that cannot be
// saved kept), the project's own pages on the real services, the toolkit's
// texts in Portuguese, the hidden operator page (heartbeat, console lines,
// visible to its own scripts), a second instance started through a link, a
// data folder that cannot be written, and a start without any display.
#ifdef DAVU_GUI_TESTE
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <regex>

#include "agente/aparencia.h"
#include "apoio_agente.h"

namespace davu::teste {
namespace {

// Both pages fetch a file of the local server every 100 ms and count the answers.
const std::string TIQUES =
    "window.tiques = 0;\n"
    "setInterval(function () { fetch('tique.txt').then(function (r) { return r.text(); })"
    ".then(function () { window.tiques++; }); }, 100);\n";

const std::string INDEX = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>app</title>
<style>html, body { margin: 0; height: 100%; background: #1a7f5a; }</style></head>
<body>
<script>
window.davuRodando = function () { return 1; };
)" + TIQUES + R"(window.addEventListener('load', function () {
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
)" + TIQUES + R"(console.info('informação');
console.warn('aviso do operador');
console.error('erro do operador\nsegunda linha');
console.warn('visibilidade ' + document.visibilityState);
document.addEventListener('visibilitychange', function () { console.warn('visibilidade mudou ' + document.visibilityState); });
</script>
</body></html>
)";

const std::string MOTOR = "// motor\nconsole.warn(\"aviso do motor\");\n";

// A 16x16 PNG for the tray.
const std::string ICONE(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x10\x00\x00\x00\x10\x08\x06"
    "\x00\x00\x00\x1f\xf3\xff\x61\x00\x00\x00\x19\x49\x44\x41\x54\x78\xda\x63\xb8\x60\xa0\xf0\x9f\x12\xcc\x30"
    "\x6a\xc0\xa8\x01\xa3\x06\x0c\x17\x03\x00\xfe\x22\x1f\x1f\x6a\xc5\x42\x71\x00\x00\x00\x00\x49\x45\x4e\x44"
    "\xae\x42\x60\x82",
    82);

int linha_de(const std::string& texto, const std::string& trecho) {
    const size_t pos = texto.find(trecho);
    return 1 + static_cast<int>(std::count(texto.begin(), texto.begin() + static_cast<long>(pos), '\n'));
}

// The background of the project's app page (its style sheet) and the colour
// of the agent's built-in icon.
constexpr uint32_t FUNDO_DA_PAGINA = 0x10263a;
constexpr uint32_t COR_DO_ICONE = 0x0e7c66;

struct Instalacao {
    PastaTemp t;
    fs::path app = t / "app";
    fs::path data = t / "data";
    fs::path programa;
    std::unique_ptr<Mesa> mesa;

    // A program folder of its own with a copy of `origem`, the test's operator
    // page and `index` as the app page (the project's own when empty).
    explicit Instalacao(const fs::path& origem, const std::string& index = INDEX, bool com_mesa = true) {
        programa = copiar_programa(origem, app);
        copiar_paginas(app);
        if (!index.empty()) escrever(app / "index.html", index);
        escrever(app / "operador.html", OPERADOR);
        escrever(app / "js" / "motor.js", MOTOR);
        escrever(app / "tique.txt", "tique\n");
        escrever(app / "assets" / "favicon.png", ICONE);
        if (com_mesa) mesa = std::make_unique<Mesa>(t / "mesa");
    }

    // The environment of one GUI run: its own desktop and its own XDG folders,
    // so that runs never share the web engine's files.
    Ambiente ambiente(int http, int hub) const {
        Ambiente a = ambiente_agente(data, http, hub);
        if (mesa) a["DISPLAY"] = mesa->display();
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

    // What a failed run leaves to look at.
    std::string relato(const std::vector<std::string>& saida = {}, const std::string& nome = "stderr") const {
        std::string r = "output:\n";
        for (const auto& l : saida) r += "  " + l + "\n";
        r += "agente.log:\n" + ler(data / "agente.log");
        r += "error output (last 3000 bytes):\n";
        const std::string e = ler(t / (nome + ".txt"));
        r += e.size() > 3000 ? e.substr(e.size() - 3000) : e;
        return r;
    }
};

// Prints what a run left to look at once, when the test has failed by its end.
class RelatoSeFalhar {
public:
    explicit RelatoSeFalhar(std::function<std::string()> relato) : relato_(std::move(relato)) {}
    ~RelatoSeFalhar() {
        if (::testing::Test::HasFailure()) std::printf("%s\n", relato_().c_str());
    }

private:
    std::function<std::string()> relato_;
};

// One scripted run of the test agent: its printed lines until "fim:" and its
// exit status (nullopt when it did not end).
struct Roteiro {
    std::vector<std::string> saida;
    std::vector<long> ms;  // when each line came, from the start
    std::optional<int> rc;
    std::unique_ptr<Instalacao> inst;

    bool tem(const std::string& l) const { return std::find(saida.begin(), saida.end(), l) != saida.end(); }
    // The line after `l` (the first one equal to it), or "" when none follows.
    std::string depois(const std::string& l) const {
        const auto i = std::find(saida.begin(), saida.end(), l);
        return i == saida.end() || i + 1 == saida.end() ? "" : *(i + 1);
    }
    // The first line that begins with `prefixo`, or "" when none does.
    std::string comeca(const std::string& prefixo) const {
        for (const auto& l : saida)
            if (l.rfind(prefixo, 0) == 0) return l;
        return "";
    }
    std::string relato() const {
        std::vector<std::string> com_tempo;
        for (size_t i = 0; i < saida.size(); ++i) com_tempo.push_back(std::to_string(ms[i]) + " ms  " + saida[i]);
        return inst->relato(com_tempo);
    }
};

Roteiro rodar(const Ambiente& extra, const std::function<void(Instalacao&)>& preparar = {}) {
    Roteiro r;
    r.inst = std::make_unique<Instalacao>(DAVU_GUI_TESTE);
    if (preparar) preparar(*r.inst);
    Ambiente env = r.inst->ambiente(porta_livre_teste(), porta_livre_teste());
    env["DAVU_TESTE_TELA"] = (r.inst->t / "tela.png").string();
    // "{T}" in a value stands for the installation's folder.
    for (const auto& [k, v] : extra) {
        std::string valor = v.value_or("");
        if (const size_t i = valor.find("{T}"); i != std::string::npos) valor.replace(i, 3, r.inst->t.caminho().string());
        env[k] = valor;
    }
    const auto inicio = std::chrono::steady_clock::now();
    auto p = r.inst->iniciar({}, env);
    while (const auto l = p->linha(60s)) {
        r.saida.push_back(*l);
        r.ms.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count()));
        if (l->rfind("fim:", 0) == 0) break;
    }
    r.rc = p->esperar(30s);
    return r;
}

// A number after `prefixo` in the line, -1 when absent.
int numero_apos(const std::string& linha, const std::string& prefixo) {
    const size_t i = linha.find(prefixo);
    if (i == std::string::npos) return -1;
    return std::atoi(linha.c_str() + i + prefixo.size());
}

// The desktop's picture of the fresh build's window and tray: the window's
// frame on the screen, the share of its pixels in the app page's background
// (a blank or white window, or a listing of the folder, has next to none),
// the white share, and the pixels of the icon's colour in the tray host.
struct Vista {
    std::optional<Retangulo> janela, bandeja;
    size_t fundo = 0, branco = 0, icone = 0, pixels = 0;

    bool pronta() const { return janela && bandeja && pixels && fundo * 10 >= pixels * 6 && icone >= 30; }
    std::string texto() const {
        return "window " + (janela ? janela->texto() : "none") + ", tray " + (bandeja ? bandeja->texto() : "none") +
               ", page background " + std::to_string(fundo) + " and white " + std::to_string(branco) + " of " +
               std::to_string(pixels) + " pixels, icon colour " + std::to_string(icone) + " pixels";
    }
};

Vista olhar(const Mesa& mesa, const std::string& titulo) {
    Vista v;
    for (const JanelaX& j : janelas_da_mesa(mesa.display())) {
        if (j.titulo == titulo) v.janela = j.quadro;
        if (j.classe == "trayer") v.bandeja = j.quadro;
    }
    if (v.janela) {
        const auto px = capturar(mesa.display(), *v.janela);
        v.pixels = px.size();
        v.fundo = contar_cor(px, FUNDO_DA_PAGINA, 2);
        v.branco = contar_cor(px, 0xffffff, 8);
    }
    if (v.bandeja) v.icone = contar_cor(capturar(mesa.display(), *v.bandeja), COR_DO_ICONE, 24);
    return v;
}

TEST(GuiAgente, ProgramaRecemCompiladoMostraSuaPaginaESeuIconeETerminaComSigterm) {
    // The program as the build leaves it, in the build's folder, with no icon
    // file, on a screen smaller than the window's usual size.
    PastaTemp t;
    Mesa mesa(t / "mesa", "1280x800");
    const fs::path data = t / "data";
    Ambiente env = ambiente_agente(data, porta_livre_teste(), porta_livre_teste());
    env["DISPLAY"] = mesa.display();
    for (const char* n : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        env[n] = (t / "xdg").string();
    fs::create_directories(t / "xdg");
    fs::permissions(t / "xdg", fs::perms::owner_all, fs::perm_options::replace);
    env["HOME"] = (t / "casa").string();
    env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu";
    ASSERT_EQ(escolher_icone(programa_agente().parent_path()), std::nullopt);
    Processo p({programa_agente().string()}, env, t / "stderr.txt");
    Vista v;
    const RelatoSeFalhar relato([&] {
        return "seen: " + v.texto() + "\nagente.log:\n" + ler(data / "agente.log") + "error output:\n" +
               ler(t / "stderr.txt");
    });

    const bool pronta = esperar_ate([&] { return (v = olhar(mesa, "ORVELA Davu 0.5.0")).pronta(); }, 60s);
    ASSERT_TRUE(pronta);
    EXPECT_LT(v.branco * 100, v.pixels);
    // The whole window, title bar and its buttons included, comes onto the
    // screen (once the window manager has framed it), nearly as wide.
    ASSERT_TRUE(esperar_ate([&] {
        v = olhar(mesa, "ORVELA Davu 0.5.0");
        return v.janela && v.janela->dentro_de({0, 0, 1280, 800});
    }, 10s));
    EXPECT_GE(v.janela->largura, 1200);
    EXPECT_TRUE(esperar_ate([&] {
        const auto ms = mensagens_log(data);
        return std::find(ms.begin(), ms.end(), "hub: operador conectado") != ms.end();
    }, 20s));
    ASSERT_TRUE(fs::exists(data / "davu.lock"));

    // Ended as the system ends it at logout or shutdown.
    ::kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.esperar(30s), std::optional<int>(0));
    EXPECT_FALSE(fs::exists(data / "davu.lock"));
    const auto ms = mensagens_log(data);
    ASSERT_FALSE(ms.empty());
    EXPECT_EQ(ms.front().rfind("agente 0.5.0 iniciado: http ", 0), 0u);
    EXPECT_EQ(ms.back(), "agente encerrado");
}

TEST(GuiAgente, SairPelaBandejaDepoisDeFecharAJanela) {
    const Roteiro r = rodar({});
    const RelatoSeFalhar relato([&] { return r.relato(); });
    ASSERT_TRUE(r.rc);
    EXPECT_EQ(*r.rc, 0);
    EXPECT_TRUE(r.tem("fim: 0"));

    // The page is drawn in the window (not a blank window), at its usual size
    // on a screen that holds it.
    EXPECT_TRUE(r.tem("carregou: sim"));
    EXPECT_GE(numero_apos(r.comeca("desenho: "), "desenho: "), 90);
    EXPECT_TRUE(r.tem("janela: 1500x950"));
    // The icon sits in the tray host; a click on it brings the window back, a
    // right click opens its menu, and the menu's entry asks the question.
    EXPECT_GT(numero_apos(r.comeca("bandeja: "), "bandeja: "), 0);
    EXPECT_TRUE(r.tem("fechou: visivel=não avisou=sim"));
    EXPECT_TRUE(r.tem("clique na bandeja: visivel=sim"));
    EXPECT_TRUE(r.tem("abriu: visivel=sim"));
    EXPECT_TRUE(r.tem("menu: Abrir ORVELA Davu | Pasta de dados / log | --- | Sair (para de operar)"));

    // Hub count 2 plus the page's 1, asked twice (No, then Yes) with the
    // window hidden: modal to the window only, "No" the default, in the middle
    // of the screen, the buttons in Portuguese. While it is open both pages'
    // fetches go on and the tray menu opens.
    const std::string pergunta =
        "pergunta: 3 caixinha(s) operando neste PC. Sair do Davu e parar tudo? | ORVELA Davu | pai=sim | "
        "modal=janela | padrão=&Não | meio da tela";
    EXPECT_EQ(std::count(r.saida.begin(), r.saida.end(), pergunta), 2);
    EXPECT_TRUE(r.tem("botões: &Sim | &Não"));
    const std::string durante = r.comeca("durante a pergunta: ");
    EXPECT_GT(numero_apos(durante, "janela +"), 2);
    EXPECT_GT(numero_apos(durante, "operador +"), 2);
    EXPECT_TRUE(r.tem("menu durante a pergunta: sim"));
    EXPECT_TRUE(r.tem("depois do não: bandeja=sim janela=não"));

    // Outside addresses and new windows (even local ones) go to the browser;
    // the window stays on the main address.
    std::smatch m;
    std::string url;
    for (const auto& l : r.saida)
        if (std::regex_match(l, m, std::regex("url: (http://127\\.0\\.0\\.1:\\d+/)"))) url = m[1];
    ASSERT_FALSE(url.empty());
    EXPECT_TRUE(r.tem("aberto: " + url + "novo.html"));
    EXPECT_TRUE(r.tem("aberto: https://exemplo.invalid/fora"));

    EXPECT_FALSE(fs::exists(r.inst->data / "davu.lock"));
    EXPECT_TRUE(fs::is_directory(r.inst->data / "web"));
    const auto ms = mensagens_log(r.inst->data);
    ASSERT_FALSE(ms.empty());
    EXPECT_EQ(ms.back(), "agente encerrado");
    EXPECT_EQ(ms.front().rfind("agente 0.5.0 iniciado: http ", 0), 0u);
}

TEST(GuiAgente, DownloadsPeloDialogo) {
    const Roteiro r = rodar({{"DAVU_TESTE_ROTEIRO", "baixar"},
                             {"DAVU_TESTE_DESTINO", "{T}/destino/escolhido.txt"},
                             {"DAVU_TESTE_DESTINO_RUIM", "{T}/um_arquivo/ruim.txt"}},
                            [](Instalacao& i) {
                                escrever(i.app / "dl.txt", "conteúdo baixado\n");
                                fs::create_directories(i.t / "casa" / "Downloads");
                                fs::create_directories(i.t / "destino");
                                // A path under a regular file: no user, root included, can save there.
                                escrever(i.t / "um_arquivo", "x");
                            });
    const RelatoSeFalhar relato([&] { return r.relato(); });
    ASSERT_TRUE(r.rc);
    EXPECT_EQ(*r.rc, 0);
    const fs::path casa = r.inst->t / "casa";
    // Started by the hidden operator page with the window hidden: no parent
    // window, not modal, proposed in Downloads of the home folder; the pages'
    // fetches go on and the tray menu opens meanwhile.
    EXPECT_TRUE(r.tem("dialogo: Salvar arquivo | " + (casa / "Downloads" / "sugerido.txt").string() +
                      " | pai=não | modal=não"));
    const std::string durante = r.comeca("durante o dialogo: ");
    EXPECT_GT(numero_apos(durante, "janela +"), 2);
    EXPECT_GT(numero_apos(durante, "operador +"), 2);
    EXPECT_TRUE(r.tem("menu durante o dialogo: sim"));
    EXPECT_TRUE(r.tem("botões do dialogo: &Salvar | Cancelar")) << r.comeca("botões do dialogo: ");
    // Saved under the chosen name and folder, nothing under the suggested one.
    EXPECT_TRUE(r.tem("salvo"));
    EXPECT_EQ(ler(r.inst->t / "destino" / "escolhido.txt"), "conteúdo baixado\n");
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(r.inst->t / "destino"), {}),
              std::vector<fs::path>{r.inst->t / "destino" / "escolhido.txt"});
    // Started by the window's page and cancelled in the dialog: nothing written.
    EXPECT_TRUE(r.tem("dialogo: Salvar arquivo | " + (casa / "Downloads" / "da_janela.txt").string() +
                      " | pai=não | modal=não"));
    EXPECT_TRUE(r.tem("espera: vazia"));
    EXPECT_TRUE(fs::is_empty(casa / "Downloads"));

    // Chosen where it cannot go: the file is kept in the data folder under the
    // chosen name, the user is told both places, and the log says so.
    const fs::path ruim = r.inst->t / "um_arquivo" / "ruim.txt";
    const fs::path guardado = r.inst->data / "downloads" / "ruim.txt";
    EXPECT_EQ(ler(guardado), "conteúdo baixado\n");
    EXPECT_TRUE(r.tem("aviso: Não foi possível salvar o arquivo em " + ruim.string() +
                      " (uma parte do caminho não é uma pasta).\\n\\nO arquivo foi guardado em " + guardado.string() +
                      ". | ORVELA Davu | pai=não | modal=não"));
    EXPECT_TRUE(r.inst->no_log("download não salvo em " + ruim.string() +
                               " (uma parte do caminho não é uma pasta): guardado em " + guardado.string()));

    // Then quit through the tray: Yes ends the run.
    EXPECT_TRUE(r.tem("fim: 0"));
    const auto ms = mensagens_log(r.inst->data);
    ASSERT_FALSE(ms.empty());
    EXPECT_EQ(ms.back(), "agente encerrado");
}

TEST(GuiAgente, PaginasDoProjetoNosServicosReais) {
    const Roteiro r = rodar({{"DAVU_TESTE_ROTEIRO", "paginas"}}, [](Instalacao& i) {
        copiar_paginas(i.app);
        escrever(i.data / "base_compacta" / "manifesto.json",
                 R"({"mercados": [{"simbolo": "R_100", "ok": true, "inicio": 1704067200, "fim": 1706745600,)"
                 R"( "n": 1234567}, {"simbolo": "R_10", "ok": false}]})");
    });
    const RelatoSeFalhar relato([&] { return r.relato(); });
    ASSERT_TRUE(r.rc);
    EXPECT_EQ(*r.rc, 0);
    // The version from the hub, the operator page connected and answering
    // the state request, the local base's markets from the manifest route.
    EXPECT_EQ(r.depois("texto: versão"), "texto: agente 0.5.0");
    EXPECT_EQ(r.depois("texto: operador"), "texto: conectado");
    EXPECT_EQ(r.depois("texto: estado").rfind("texto: 0 caixinha(s) operando, operador desde ", 0), 0u);
    EXPECT_EQ(r.depois("texto: hub").rfind("texto: conectado (porta ", 0), 0u);
    EXPECT_TRUE(r.tem("texto: R_100\t2024-01-01 00:00 UTC\t2024-02-01 00:00 UTC\t1.234.567"));
    EXPECT_EQ(r.comeca("texto: R_10\t"), "");
    // Qt's own texts in Portuguese: the page's context menu and the question's buttons.
    EXPECT_TRUE(r.tem("menu da página: Voltar | Recarregar | Salvar página | Ver código-fonte da página"));
    EXPECT_TRUE(r.tem("botões: &Sim | &Não"));
    // No box runs: the plain question, with no default button named.
    EXPECT_EQ(r.comeca("pergunta: ").rfind("pergunta: Sair do ORVELA Davu? | ORVELA Davu | pai=sim | modal=janela | ", 0),
              0u);
    EXPECT_TRUE(r.tem("fim: 0"));
    EXPECT_EQ(ler(r.inst->data / "agente.log").find("operador: "), std::string::npos);
}

TEST(GuiAgente, OperadorOcultoESegundaInstanciaPeloLink) {
    Instalacao inst(programa_agente(), "");
    const int http = porta_livre_teste(), hub = porta_livre_teste();
    auto primeiro = inst.iniciar({"--background"}, inst.ambiente(http, hub), "primeiro");
    const RelatoSeFalhar relato(
        [&] { return inst.relato({}, "primeiro") + "\nsecond start's error output:\n" + ler(inst.t / "segundo.txt"); });
    ASSERT_TRUE(esperar_ate([&] { return inst.no_log("hub: operador conectado"); }, 30s));
    ASSERT_TRUE(esperar_ate([&] { return fs::exists(inst.data / "davu.lock"); }, 10s));
    EXPECT_TRUE(primeiro->vivo());

    // Warnings and errors of the operator page, with the script's file name only.
    ASSERT_TRUE(esperar_ate([&] { return inst.no_log("operador: aviso do motor (motor.js:2)"); }, 10s));
    const auto linha = [](const std::string& trecho) { return std::to_string(linha_de(OPERADOR, trecho)); };
    EXPECT_TRUE(esperar_ate(
        [&] { return inst.no_log("operador: aviso do operador (operador.html:" + linha("console.warn('aviso") + ")"); },
        10s));
    // The page counts as visible to its own scripts, though no view shows it.
    EXPECT_TRUE(inst.no_log("operador: visibilidade visible (operador.html:" + linha("console.warn('visib") + ")"));
    const std::string texto = ler(inst.data / "agente.log");
    EXPECT_NE(texto.find(" operador: erro do operador\nsegunda linha (operador.html:" + linha("console.error") + ")\n"),
              std::string::npos);
    EXPECT_EQ(texto.find("informação"), std::string::npos);
    EXPECT_EQ(texto.find("chave="), std::string::npos);

    // A second start through a link: its own listeners on other ports, a line
    // of its own (not a start line, which would read as a restart), then a
    // silent end with 0 while the first holds the lock.
    auto segundo = inst.iniciar({"davu:abrir"}, inst.ambiente(http, hub), "segundo");
    EXPECT_EQ(segundo->esperar(60s), std::optional<int>(0));
    const auto ms = mensagens_log(inst.data);
    std::vector<std::string> inicios, segundas;
    for (const auto& l : ms) {
        if (l.find("iniciado") != std::string::npos) inicios.push_back(l);
        if (l.rfind("segunda instância", 0) == 0) segundas.push_back(l);
    }
    ASSERT_EQ(inicios.size(), 1u);
    EXPECT_EQ(inicios[0], "agente 0.5.0 iniciado: http " + std::to_string(http) + ", hub " + std::to_string(hub));
    ASSERT_EQ(segundas.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        segundas[0], m,
        std::regex(R"(segunda instância recusada \(http (\d+), hub (\d+)\): o ORVELA Davu já está aberto)")));
    EXPECT_NE(std::stoi(m[1]), http);
    EXPECT_NE(std::stoi(m[2]), hub);
    EXPECT_FALSE(inst.no_log("agente encerrado"));
    EXPECT_TRUE(primeiro->vivo());
    EXPECT_TRUE(fs::exists(inst.data / "davu.lock"));
    EXPECT_EQ(obter(http, "/").status, 200);
    // The page stayed visible all along.
    EXPECT_EQ(ler(inst.data / "agente.log").find("visibilidade mudou"), std::string::npos);

    // Ctrl+C in a terminal ends it as the tray's quit does.
    ::kill(primeiro->pid(), SIGINT);
    EXPECT_EQ(primeiro->esperar(30s), std::optional<int>(0));
    EXPECT_FALSE(fs::exists(inst.data / "davu.lock"));
    EXPECT_EQ(mensagens_log(inst.data).back(), "agente encerrado");
}

TEST(GuiAgente, PastaDeDadosSemEscritaNaoPassaPorAberto) {
    // The data folder exists but its user cannot write in it, so the lock
    // cannot be made: that is said, with the folder, and the start ends with
    // 1; it is not taken for an agent already running.
    Instalacao inst(programa_agente(), "");
    constexpr fs::perms LER_E_ENTRAR = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    // The program reachable by that user whatever the umask, the data folder not writable.
    for (const fs::path& p : {inst.t.caminho(), inst.app, inst.programa})
        fs::permissions(p, LER_E_ENTRAR | fs::perms::owner_write, fs::perm_options::replace);
    fs::create_directories(inst.data);
    fs::permissions(inst.data, LER_E_ENTRAR, fs::perm_options::replace);
    Ambiente env = inst.ambiente(porta_livre_teste(), porta_livre_teste());
    // The ordinary user's own folders for the toolkit.
    dar_ao_usuario_comum(inst.t / "comum");
    for (const char* n : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "HOME"})
        env[n] = (inst.t / "comum").string();
    fs::permissions(inst.t / "comum", fs::perms::owner_all, fs::perm_options::replace);
    Processo p(como_usuario_comum({inst.programa.string()}), env, inst.t / "stderr.txt");
    const RelatoSeFalhar relato([&] { return inst.relato(); });

    // The message box, answered as a user does.
    std::optional<JanelaX> caixa;
    EXPECT_TRUE(esperar_ate([&] {
        for (const JanelaX& j : janelas_da_mesa(inst.mesa->display()))
            if (j.titulo == "ORVELA Davu") caixa = j;
        return caixa.has_value();
    }, 30s));
    ASSERT_TRUE(caixa);
    Processo({"/usr/bin/xdotool", "windowfocus", "--sync", std::to_string(caixa->id), "key", "Return"},
             {{"DISPLAY", inst.mesa->display()}})
        .esperar(10s);
    EXPECT_EQ(p.esperar(20s), std::optional<int>(1));
    const std::string erro = ler(inst.t / "stderr.txt");
    EXPECT_NE(erro.find("O ORVELA Davu não pôde iniciar: não foi possível criar o arquivo davu.lock na pasta de dados "
                        "(sem permissão de escrita).\nPasta de dados: " +
                        inst.data.string() + "\n"),
              std::string::npos);
    EXPECT_EQ(erro.find("já está aberto"), std::string::npos);
    EXPECT_FALSE(fs::exists(inst.data / "davu.lock"));
}

TEST(GuiAgente, SemTelaTerminaComUm) {
    // No display at all: the toolkit cannot start, and the start fails as any
    // other start-up failure does, after the listeners' start line.
    Instalacao inst(programa_agente(), "", false);
    Ambiente env = inst.ambiente(porta_livre_teste(), porta_livre_teste());
    for (const char* n : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env[n] = std::nullopt;
    auto p = inst.iniciar({}, env);
    const RelatoSeFalhar relato([&] { return inst.relato(); });
    EXPECT_EQ(p->esperar(30s), std::optional<int>(1));
    EXPECT_NE(ler(inst.t / "stderr.txt").find("platform plugin"), std::string::npos);
    const auto ms = mensagens_log(inst.data);
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].rfind("agente 0.5.0 iniciado: http ", 0), 0u);
    EXPECT_FALSE(fs::exists(inst.data / "davu.lock"));
}

}  // namespace
}  // namespace davu::teste
#endif
