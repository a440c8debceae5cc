#include "agente/gui/gui.h"

#include <QLockFile>
#include <QMessageBox>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "agente/aparencia.h"
#include "agente/argumentos.h"
#include "agente/avisos.h"
#include "agente/configuracao_agente.h"
#include "agente/gui/baixar.h"
#include "agente/gui/sinais.h"
#include "agente/gui/traducao.h"
#include "agente/registro.h"

// The program's built-in resources (the icon); Q_INIT_RESOURCE works only
// outside a namespace.
static void registrar_recursos() { Q_INIT_RESOURCE(recursos); }

namespace davu {

namespace {

QString qtexto(const std::filesystem::path& p) { return QString::fromStdString(texto_caminho(p)); }

QtMessageHandler g_anterior = nullptr;
Servicos* g_servicos = nullptr;  // whose start line a fatal end still writes

void fatal_encerra(QtMsgType tipo, const QMessageLogContext& contexto, const QString& mensagem) {
    if (tipo != QtFatalMsg) {
        if (g_anterior) {
            g_anterior(tipo, contexto, mensagem);
        } else {
            const std::string linha = qFormatLogMessage(tipo, contexto, mensagem).toStdString() + "\n";
            std::fwrite(linha.data(), 1, linha.size(), stderr);
        }
        return;
    }
    // The listeners ran: the start is logged, as in any start that got this far.
    if (g_servicos) anunciar_inicio(*g_servicos);
    const std::string texto = mensagem.toStdString() + "\n";
    std::fwrite(texto.data(), 1, texto.size(), stderr);
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(1);
}

// While it lives, a fatal message of the toolkit ends the process at once with
// status 1 and its text on the error output; other messages go on as before.
class FatalComoFalha {
public:
    explicit FatalComoFalha(Servicos& servicos) {
        g_servicos = &servicos;
        g_anterior = qInstallMessageHandler(fatal_encerra);
    }
    ~FatalComoFalha() { restaurar(); }
    FatalComoFalha(const FatalComoFalha&) = delete;
    FatalComoFalha& operator=(const FatalComoFalha&) = delete;
    void restaurar() {
        if (ativo_) qInstallMessageHandler(g_anterior);
        ativo_ = false;
        g_servicos = nullptr;
    }

private:
    bool ativo_ = true;
};

// The program folder's icon, else the built-in one: the tray is never blank.
QIcon icone_do_programa() {
    if (const auto ico = escolher_icone(APP)) {
        const QIcon icone(qtexto(*ico));
        if (!icone.pixmap(32).isNull()) return icone;
    }
    return QIcon(":/davu/davu.png");
}

// The lock was not obtained: another instance holds it (exit code 0, with the
// message unless started by a link), or it cannot be made at all (exit code 1,
// with a message that says why and names the folder).
int recusar_inicio(const QLockFile& trava, const Servicos& servicos, bool link) {
    qint64 pid = 0;
    QString maquina, programa;
    if (trava.error() == QLockFile::LockFailedError && trava.getLockInfo(&pid, &maquina, &programa)) {
        registrar(linha_segunda_instancia(servicos.porta, static_cast<int>(servicos.hub->porta.load())));
        if (!link) QMessageBox::information(nullptr, "ORVELA Davu", TEXTO_JA_ABERTO);
        return 0;
    }
    const FalhaTrava motivo = trava.error() == QLockFile::PermissionError   ? FalhaTrava::sem_permissao
                              : trava.error() == QLockFile::LockFailedError ? FalhaTrava::arquivo_estranho
                                                                            : FalhaTrava::sistema;
    const std::string texto = texto_trava_impossivel(DATA, motivo);
    const std::string linha = texto + "\n";
    std::fwrite(linha.data(), 1, linha.size(), stderr);
    std::fflush(stderr);
    QMessageBox::critical(nullptr, "ORVELA Davu", QString::fromStdString(texto));
    return 1;
}

}  // namespace

int executar_gui(const std::vector<std::string>& args, Servicos& servicos, bool link, const GanchoGui& gancho) {
    // Before the web engine loads, so that its browser processes take them.
    definir_variavel("QTWEBENGINE_CHROMIUM_FLAGS", flags_navegador(ler_variavel("QTWEBENGINE_CHROMIUM_FLAGS")));

    // QApplication keeps argc and argv for its whole life.
    std::vector<std::string> textos = args;
    std::vector<char*> ponteiros;
    for (std::string& t : textos) ponteiros.push_back(t.data());
    ponteiros.push_back(nullptr);
    int argc = static_cast<int>(textos.size());
    // Until the event loop runs, a fatal message of the toolkit (no display, no
    // platform plugin) ends the start with status 1 instead of an abort.
    FatalComoFalha fatal(servicos);
    QApplication app(argc, ponteiros.data());
    QApplication::setApplicationName("ORVELA Davu");
    QApplication::setQuitOnLastWindowClosed(false);
    traduzir_toolkit(app);

    registrar_recursos();
    const QIcon icone = icone_do_programa();
    QApplication::setWindowIcon(icone);

    QLockFile trava(qtexto(DATA / "davu.lock"));
    if (!trava.tryLock(100)) return recusar_inicio(trava, servicos, link);
    anunciar_inicio(servicos);

    auto* perfil = new QWebEngineProfile("Davu", &app);
    perfil->setPersistentStoragePath(qtexto(DATA / "web"));
    perfil->setCachePath(qtexto(DATA / "web-cache"));
    // Nothing the local server answers is stored (every answer says "no-store"),
    // so the app's files are always fetched from it. The cache type is not
    // NoCache: with it, this web engine stalls one of two pages that load at
    // once, and the window or the operator page never loads.
    perfil->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    QObject::connect(perfil, &QWebEngineProfile::downloadRequested, &baixar);

    auto* operador = new PaginaOperador(perfil, &app);
    operador->setVisible(true);
    operador->load(QUrl(QString::fromStdString(servicos.url_op)));
    // The first load makes the page's web contents anew, hidden: only marked
    // visible after it does the page count as visible to its own scripts.
    operador->setVisible(true);

    auto jan = std::make_unique<Janela>(perfil, QUrl(QString::fromStdString(servicos.url)));
#ifdef _WIN32
    // A native window even while hidden: Windows tells the end of the session
    // only to top-level windows, and the toolkit turns that into the signals below.
    jan->winId();
#endif
    auto bandeja = std::make_unique<Bandeja>(app, icone, *jan, *servicos.hub);
    jan->usar_bandeja(bandeja->bandeja);
    if (!tem_argumento(args, "--background")) jan->show();

    // The orderly end, once, whichever way the agent ends: after the event loop,
    // or in aboutToQuit, after which Windows ends the process at the end of a
    // session without returning.
    bool encerrado = false;
    const auto encerrar = [&] {
        if (encerrado) return;
        encerrado = true;
        servicos.parar_http();
        trava.unlock();
        registrar("agente encerrado");
    };
    QObject::connect(&app, &QCoreApplication::aboutToQuit, encerrar);
#if QT_CONFIG(sessionmanager)
    // The session ends (logout, shutdown): as the quit entry, without the question.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [&bandeja](QSessionManager&) { bandeja->sair_sem_pergunta(); }, Qt::DirectConnection);
#endif
    // Installed after the web engine started, so that nothing replaces them.
    auto sinais = std::make_unique<SinaisDeFim>([&bandeja] { bandeja->sair_sem_pergunta(); }, nullptr);

    if (gancho) {
        Gui gui{&app, perfil, operador, jan.get(), bandeja.get(), servicos.hub.get()};
        gancho(gui);
    }
    fatal.restaurar();
    const int rc = QApplication::exec();
    encerrar();
    sinais.reset();

    // The hub goes first, without closing handshakes, so that the pages going
    // away leave no line after the closing one, as at the end of the process.
    servicos.hub.reset();
    // Pages go before the profile they live in, and everything before the application.
    jan.reset();
    delete operador;
    bandeja.reset();
    delete perfil;
    return rc;
}

}  // namespace davu
