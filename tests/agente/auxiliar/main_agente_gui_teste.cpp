// The agent with its GUI, driven by a script for the tests: the same start-up
// as davu_desktop, plus a hook that answers the quit question, closes the
// window and reports what would have gone to the default browser. Each step
// is printed on the standard output.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDesktopServices>
#include <QFileDialog>
#include <QWebEngineDownloadRequest>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <cstdio>
#include <string>
#include <vector>

#include "agente/configuracao_agente.h"
#include "agente/gui/gui.h"
#include "agente/inicio.h"

namespace {

void dizer(const std::string& texto) {
    const std::string l = texto + "\n";
    std::fwrite(l.data(), 1, l.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

// Takes the addresses that QDesktopServices would hand to the system.
class Navegador : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void abrir(const QUrl& url) { dizer("aberto: " + url.toString().toStdString()); }
};

namespace {

// Downloads: one started by the hidden operator page is saved where the
// dialog is told (DAVU_TESTE_DESTINO).
void roteiro_baixar(davu::Gui& gui) {
    static davu::Gui g;
    g = gui;
    static int dialogos = 0;
    static QFileDialog* atual = nullptr;
    auto* vigia = new QTimer(gui.app);
    QObject::connect(vigia, &QTimer::timeout, [] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        if (d != atual) {
            atual = d;
            ++dialogos;
            dizer("dialogo: " + d->windowTitle().toStdString() + " | " + d->selectedFiles().value(0).toStdString() +
                  " | pai=" + (d->parentWidget() ? "sim" : "não"));
        }
        if (dialogos == 1) {
            // The widget dialog takes a typed path in steps: accept once it shows it.
            const QString destino = qEnvironmentVariable("DAVU_TESTE_DESTINO");
            if (d->selectedFiles().value(0) != destino) {
                d->selectFile(destino);
                return;
            }
            QMetaObject::invokeMethod(d, "accept");
        } else {
            d->reject();
        }
    });
    vigia->start(100);
    QObject::connect(gui.perfil, &QWebEngineProfile::downloadRequested, [](QWebEngineDownloadRequest* r) {
        const bool aceito = r->state() != QWebEngineDownloadRequest::DownloadCancelled;
        dizer(std::string("pedido: ") + (aceito ? "aceito " : "cancelado ") +
              (r->downloadDirectory() + "/" + r->downloadFileName()).toStdString());
        if (!aceito) {
            QCoreApplication::quit();
            return;
        }
        QObject::connect(r, &QWebEngineDownloadRequest::isFinishedChanged, [r] {
            dizer("baixado: " + std::to_string(static_cast<int>(r->state())));
            QCoreApplication::quit();
        });
    });
    static bool pronto = false;
    auto* passo = new QTimer(gui.app);
    QObject::connect(passo, &QTimer::timeout, [] {
        if (pronto || g.hub->rodando.load() != 2 || g.jan->view->url().path() != "/") return;
        pronto = true;
        g.operador->download(g.operador->url().resolved(QUrl("dl.txt")), "sugerido.txt");
    });
    passo->start(200);
    dizer("gui pronta");
}

void roteiro(davu::Gui& gui) {
    if (qEnvironmentVariable("DAVU_TESTE_ROTEIRO") == "baixar") {
        roteiro_baixar(gui);
        return;
    }
    static Navegador navegador;
    QDesktopServices::setUrlHandler("http", &navegador, "abrir");
    QDesktopServices::setUrlHandler("https", &navegador, "abrir");

    QObject::connect(gui.operador, &QWebEnginePage::loadFinished,
                     [](bool ok) { dizer(std::string("operador carregou: ") + (ok ? "sim" : "não")); });
    static bool carregou = false;
    QObject::connect(gui.jan->view, &QWebEngineView::loadFinished, [](bool ok) {
        if (!carregou) dizer(std::string("carregou: ") + (ok ? "sim" : "não"));
        carregou = true;
    });

    // Answers every question box with the next answer of the list.
    static std::vector<QMessageBox::StandardButton> respostas = {QMessageBox::No, QMessageBox::Yes};
    auto* vigia = new QTimer(gui.app);
    QObject::connect(vigia, &QTimer::timeout, [] {
        auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!caixa || respostas.empty() || !caixa->isVisible()) return;
        dizer("pergunta: " + caixa->text().toStdString() + " | " + caixa->windowTitle().toStdString());
        const auto r = respostas.front();
        respostas.erase(respostas.begin());
        caixa->button(r)->click();
    });
    vigia->start(100);

    // Once the page is loaded and the operator's heartbeat counted: close the
    // window twice, then quit, first answering No, then Yes.
    auto* passo = new QTimer(gui.app);
    static int etapa = 0;
    static davu::Gui g;
    g = gui;
    QObject::connect(passo, &QTimer::timeout, [] {
        if (etapa == 0 && carregou && g.hub->rodando.load() == 2 && g.jan->view->url().path() == "/") {
            // Give the page's own scripts a moment (its outside navigation).
            etapa = 1;
            QTimer::singleShot(1500, [] {
                g.jan->close();
                dizer(std::string("fechou: visivel=") + (g.jan->isVisible() ? "sim" : "não") +
                      " avisou=" + (g.jan->avisou ? "sim" : "não"));
                g.jan->close();
                dizer("url: " + g.jan->view->url().toString().toStdString());
                g.bandeja->abrir->trigger();
                dizer(std::string("abriu: visivel=") + (g.jan->isVisible() ? "sim" : "não"));
                g.bandeja->sair->trigger();
                etapa = 2;
            });
        } else if (etapa == 2 && respostas.size() == 1) {
            // The No answer was given: everything runs on; ask again.
            dizer(std::string("depois do não: bandeja=") + (g.bandeja->bandeja->isVisible() ? "sim" : "não"));
            etapa = 3;
            g.bandeja->sair->trigger();
        }
    });
    passo->start(100);
    dizer("gui pronta");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        davu::configurar(davu::pasta_do_programa());
        const std::vector<std::string> args(argv, argv + argc);
        return davu::executar(args, [](const std::vector<std::string>& a, davu::Servicos& s, bool link) {
            const int rc = davu::executar_gui(a, s, link, roteiro);
            dizer("fim: " + std::to_string(rc));
            return rc;
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

#include "main_agente_gui_teste.moc"
