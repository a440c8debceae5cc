#include "agente/gui/gui.h"

#include <QLockFile>
#include <QMessageBox>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "agente/aparencia.h"
#include "agente/argumentos.h"
#include "agente/configuracao_agente.h"
#include "agente/gui/baixar.h"
#include "agente/registro.h"

namespace davu {

namespace {

QString qtexto(const std::filesystem::path& p) { return QString::fromStdString(texto_caminho(p)); }

QtMessageHandler g_anterior = nullptr;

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
    FatalComoFalha() { g_anterior = qInstallMessageHandler(fatal_encerra); }
    ~FatalComoFalha() { restaurar(); }
    FatalComoFalha(const FatalComoFalha&) = delete;
    FatalComoFalha& operator=(const FatalComoFalha&) = delete;
    void restaurar() {
        if (ativo_) qInstallMessageHandler(g_anterior);
        ativo_ = false;
    }

private:
    bool ativo_ = true;
};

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
    FatalComoFalha fatal;
    QApplication app(argc, ponteiros.data());
    QApplication::setApplicationName("ORVELA Davu");
    QApplication::setQuitOnLastWindowClosed(false);

    const auto ico = escolher_icone(APP);
    const QIcon icone = ico ? QIcon(qtexto(*ico)) : QIcon();
    QApplication::setWindowIcon(icone);

    QLockFile trava(qtexto(DATA / "davu.lock"));
    if (!trava.tryLock(100)) {
        if (!link)
            QMessageBox::information(nullptr, "ORVELA Davu",
                                     "O ORVELA Davu já está aberto (veja o ícone perto do relógio).");
        return 0;
    }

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
    auto bandeja = std::make_unique<Bandeja>(app, icone, *jan, *servicos.hub);
    jan->usar_bandeja(bandeja->bandeja);
    if (!tem_argumento(args, "--background")) jan->show();

    if (gancho) {
        Gui gui{&app, perfil, operador, jan.get(), bandeja.get(), servicos.hub.get()};
        gancho(gui);
    }
    fatal.restaurar();
    const int rc = QApplication::exec();

    servicos.parar_http();
    trava.unlock();
    registrar("agente encerrado");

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
