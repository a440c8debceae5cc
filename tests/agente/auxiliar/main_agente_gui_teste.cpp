// The agent with its GUI, driven by a script for the tests: the same start-up
// as davu_desktop, plus a hook that works the desktop as a user would (real
// clicks on the tray icon and its menu through the X server), answers the
// quit question, the save dialog and the agent's notices, reads the pages,
// and reports what would have gone to the default browser. Each step is
// printed on the standard output; a step that does not come within its time
// prints what it waited for and ends the run.
#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agente/configuracao_agente.h"
#include "agente/gui/gui.h"
#include "agente/inicio.h"

#ifdef __linux__
#include <xcb/xcb.h>
#endif

namespace {

void dizer(const std::string& texto) {
    const std::string l = texto + "\n";
    std::fwrite(l.data(), 1, l.size(), stdout);
    std::fflush(stdout);
}

std::string sn(bool b) { return b ? "sim" : "não"; }

}  // namespace

// Takes the addresses that QDesktopServices would hand to the system.
class Navegador : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void abrir(const QUrl& url) { dizer("aberto: " + url.toString().toStdString()); }
};

namespace {

davu::Gui g;

// Waits (on the event loop) until `cond` holds, then runs `depois`; after
// `limite_ms` it prints what it waited for (and what `visto` tells of what
// it saw instead) and ends the run with status 3.
void quando(const std::string& o_que, std::function<bool()> cond, std::function<void()> depois,
            int limite_ms = 20000, std::function<std::string()> visto = {}) {
    auto* t = new QTimer(g.app);
    auto inicio = std::make_shared<QElapsedTimer>();
    inicio->start();
    QObject::connect(t, &QTimer::timeout, [=] {
        if (cond()) {
            t->stop();
            t->deleteLater();
            depois();
        } else if (inicio->elapsed() > limite_ms) {
            t->stop();
            dizer("esperou em vão: " + o_que + (visto ? " (seen: " + visto() + ")" : ""));
            QCoreApplication::exit(3);
        }
    });
    t->start(50);
}

// A real click of the X server's pointer (button 1 left, 3 right) at a point of the screen.
void clicar(const QPoint& p, int botao) {
    QProcess::startDetached("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y()), "click",
                                        QString::number(botao)});
}

// The value of a page's script expression, as a number, into `saida` (-1 until it answers).
void amostra(QWebEnginePage* pagina, std::shared_ptr<double> saida) {
    *saida = -1;
    pagina->runJavaScript("window.tiques", 0, [saida](const QVariant& v) { *saida = v.toDouble(); });
}

// With a box or dialog open: both pages' fetch counters read twice, 1 s apart,
// then `depois`. The pages fetch a file every 100 ms.
void medir_durante(const std::string& nome, std::function<void()> depois) {
    auto j0 = std::make_shared<double>(), o0 = std::make_shared<double>();
    auto j1 = std::make_shared<double>(), o1 = std::make_shared<double>();
    amostra(g.jan->view()->page(), j0);
    amostra(g.operador, o0);
    QTimer::singleShot(1000, [=] {
        amostra(g.jan->view()->page(), j1);
        amostra(g.operador, o1);
        quando(
            "the pages' answers while " + nome + " is open",
            [=] { return *j0 >= 0 && *o0 >= 0 && *j1 >= 0 && *o1 >= 0; },
            [=] {
                dizer("durante " + nome + ": janela +" + std::to_string(static_cast<int>(*j1 - *j0)) + " operador +" +
                      std::to_string(static_cast<int>(*o1 - *o0)));
                depois();
            },
            5000);
    });
}

// The open quit question (the agent's notices are the other message boxes).
QMessageBox* caixa_aberta() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* c = qobject_cast<QMessageBox*>(w); c && c->isVisible() && c->icon() == QMessageBox::Question)
            return c;
    return nullptr;
}

QMessageBox* aviso_aberto() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* c = qobject_cast<QMessageBox*>(w); c && c->isVisible() && c->icon() != QMessageBox::Question)
            return c;
    return nullptr;
}

std::string modal(const QWidget* w) {
    switch (w->windowModality()) {
        case Qt::ApplicationModal:
            return "aplicação";
        case Qt::WindowModal:
            return "janela";
        default:
            return "não";
    }
}

std::string texto_botao(const QAbstractButton* b) { return b ? b->text().toStdString() : "(nenhum)"; }

#ifdef __linux__
struct LivrarX {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using RespostaX = std::unique_ptr<T, LivrarX>;
#endif

// A top-level window's frame as the screen shows it, once the window manager
// has framed and mapped it (nullopt before): the window's place on the root
// window widened by the frame extents that the window manager set on it.
// Qt's frameGeometry() of a widget is not that: the widget keeps the frame
// margins that Qt read at the window's last move or resize, or when first
// asked; margins read while the window manager is still building the frame
// (a 1x1 frame at the origin: 0, 0, -436, -83 for the question) stay as long
// as the window does not move, and a box placed before it is shown does not.
std::optional<QRect> quadro_na_tela(const QWidget* w) {
    const QWindow* janela = w->windowHandle();
    if (!janela || !janela->isExposed()) return std::nullopt;
#ifdef __linux__
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return std::nullopt;
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(janela->winId());
    const RespostaX<xcb_get_window_attributes_reply_t> atributos(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
    if (!atributos || atributos->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
    static const char NOME[] = "_NET_FRAME_EXTENTS";
    const RespostaX<xcb_intern_atom_reply_t> atomo(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof NOME - 1, NOME), nullptr));
    if (!atomo) return std::nullopt;
    const RespostaX<xcb_get_property_reply_t> extensao(xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, atomo->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!extensao || extensao->format != 32 || xcb_get_property_value_length(extensao.get()) != 16)
        return std::nullopt;
    // left, right, top, bottom
    const auto* b = static_cast<const uint32_t*>(xcb_get_property_value(extensao.get()));
    const RespostaX<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (!geo) return std::nullopt;
    const RespostaX<xcb_translate_coordinates_reply_t> pos(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, geo->root, 0, 0), nullptr));
    if (!pos) return std::nullopt;
    const int esq = static_cast<int>(b[0]), dir = static_cast<int>(b[1]), topo = static_cast<int>(b[2]),
              base = static_cast<int>(b[3]);
    return QRect(pos->dst_x - esq, pos->dst_y - topo, geo->width + esq + dir, geo->height + topo + base);
#else
    if (janela->frameMargins().isNull()) return std::nullopt;
    return janela->frameGeometry();
#endif
}

#ifdef __linux__
// Whether Qt still has to take the application for inactive: it does that a
// moment after a window of it lost the X server's focus (FocusOut), unless a
// FocusIn comes first, and it then closes any open menu; focus events only
// because of where the pointer is do not count for it.
class FocoPendente : public QAbstractNativeEventFilter {
public:
    FocoPendente() {
        g.app->installNativeEventFilter(this);
        QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, [this](QWindow* w) {
            if (!w) pendente_ = false;
        });
    }
    bool pendente() const { return pendente_; }
    bool nativeEventFilter(const QByteArray&, void* mensagem, qintptr*) override {
        const auto* e = static_cast<const xcb_focus_in_event_t*>(mensagem);
        const int tipo = e->response_type & 0x7f;
        if ((tipo == XCB_FOCUS_IN || tipo == XCB_FOCUS_OUT) && e->detail != XCB_NOTIFY_DETAIL_POINTER)
            pendente_ = tipo == XCB_FOCUS_OUT;
        return false;
    }

private:
    bool pendente_ = false;
};

// Installed with the script, before any window is hidden.
FocoPendente* foco_pendente = nullptr;
#endif

// What keeps the application from standing as its user finds it once its
// window is hidden ("" when nothing does): the X server has neither the window
// on the screen (the window manager maps a window that was hidden right after
// it was shown, and then unmaps it) nor the focus on it, and Qt has nothing
// left to do for the focus the window lost. Then nothing will change the
// application's focus until the user does something. The X server's answers
// come after every event that it had for the application, which the next
// look has seen handled.
std::string foco_por_vir(const QWidget* w) {
#ifdef __linux__
    const QWindow* janela = w->windowHandle();
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!janela || !x11) return "";
    std::string visto;
    const auto mais = [&visto](const std::string& t) { visto += (visto.empty() ? "" : ", ") + t; };
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(janela->winId());
    const RespostaX<xcb_get_window_attributes_reply_t> atributos(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
    const RespostaX<xcb_get_input_focus_reply_t> foco(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!atributos || !foco) return "no answer from the X server";
    if (atributos->map_state != XCB_MAP_STATE_UNMAPPED)
        mais("the window mapped for the X server (state " + std::to_string(atributos->map_state) + ")");
    if (foco->focus == id) mais("the X server's focus on the window");
    if (foco_pendente && foco_pendente->pendente())
        mais("Qt yet to take the application for inactive after a focus out");
    return visto;
#else
    return "";
#endif
}

// Where a box with that frame on the screen is: over the window, or in the
// middle of the screen.
std::string lugar(const QRect& quadro) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint d = quadro.center() - area.center();
    if (std::abs(d.x()) <= 40 && std::abs(d.y()) <= 40) return "meio da tela";
    const std::optional<QRect> jan = g.jan->isVisible() ? quadro_na_tela(g.jan) : std::nullopt;
    if (jan && std::abs((quadro.center() - jan->center()).x()) <= 40) return "sobre a janela";
    return std::to_string(d.x()) + "," + std::to_string(d.y()) + " do meio da tela";
}

// A right click on the tray icon while a box or dialog is open: the menu
// comes up (it is closed again), then `depois`.
void menu_durante(const std::string& nome, std::function<void()> depois) {
    clicar(g.bandeja->bandeja->geometry().center(), 3);
    quando("the tray menu while " + nome + " is open",
           [] { return QApplication::activePopupWidget() == g.bandeja->menu; }, [nome, depois] {
               dizer("menu durante " + nome + ": sim");
               g.bandeja->menu->close();
               depois();
           });
}

QFileDialog* dialogo_aberto() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

std::vector<QMessageBox::StandardButton> respostas;

// The next answer of the list to the question `c`; a No is given after the
// pages' network was measured and the tray menu opened with the box open.
void responder(QPointer<QMessageBox> c) {
    const QMessageBox::StandardButton r = respostas.front();
    if (r == QMessageBox::No) {
        medir_durante("a pergunta", [c] {
            menu_durante("a pergunta", [c] {
                respostas.erase(respostas.begin());
                if (c) c->button(QMessageBox::No)->click();
            });
        });
    } else {
        respostas.erase(respostas.begin());
        c->button(r)->click();
    }
}

// Answers the quit question boxes with the given answers in turn, each read
// once the window manager has put it on the screen, framed, where the screen
// has it.
void responder_perguntas(std::vector<QMessageBox::StandardButton> lista) {
    respostas = std::move(lista);
    static QPointer<QMessageBox> ultima;
    auto* vigia = new QTimer(g.app);
    QObject::connect(vigia, &QTimer::timeout, [] {
        QMessageBox* caixa = caixa_aberta();
        if (!caixa || caixa == ultima || respostas.empty()) return;
        ultima = caixa;
        QPointer<QMessageBox> c(caixa);
        auto quadro = std::make_shared<std::optional<QRect>>();
        quando("the question on the screen", [c, quadro] { return !c || (*quadro = quadro_na_tela(c)).has_value(); },
               [c, quadro] {
            if (!c) return;
            dizer("pergunta: " + c->text().toStdString() + " | " + c->windowTitle().toStdString() + " | pai=" +
                  sn(c->parentWidget() == g.jan) + " | modal=" + modal(c) + " | padrão=" +
                  texto_botao(c->defaultButton()) + " | " + lugar(**quadro));
            dizer("botões: " + texto_botao(c->button(QMessageBox::Yes)) + " | " +
                  texto_botao(c->button(QMessageBox::No)));
            responder(c);
        });
    });
    vigia->start(50);
}

// The tray's quit entry, answered Yes: the run ends as a user ends it.
void sair_pela_bandeja() {
    responder_perguntas({QMessageBox::Yes});
    g.bandeja->sair->trigger();
}

void navegador_do_teste() {
    static Navegador navegador;
    QDesktopServices::setUrlHandler("http", &navegador, "abrir");
    QDesktopServices::setUrlHandler("https", &navegador, "abrir");
}

bool janela_carregou = false;

bool pronto_para_comecar() {
    return janela_carregou && g.hub->rodando.load() == 2 && g.jan->view()->url().path() == "/";
}

// The share of the window's pixels in the page's background colour.
int percentual_desenhado(const QImage& img, QRgb cor) {
    if (img.isNull()) return 0;
    const QImage i = img.convertToFormat(QImage::Format_RGB32);
    qint64 iguais = 0;
    for (int y = 0; y < i.height(); ++y) {
        const auto* linha = reinterpret_cast<const QRgb*>(i.constScanLine(y));
        for (int x = 0; x < i.width(); ++x) iguais += (linha[x] & 0xffffff) == (cor & 0xffffff);
    }
    return static_cast<int>(100 * iguais / (static_cast<qint64>(i.width()) * i.height()));
}

// Quit through the tray: the window drawn, closed twice, brought back by a
// click on the icon and by the menu entry, then the menu's quit entry clicked,
// the question answered No, and a second quit answered Yes.
void roteiro_sair() {
    navegador_do_teste();
    QObject::connect(g.jan->view(), &QWebEngineView::loadFinished, [](bool ok) {
        if (janela_carregou) return;
        dizer("carregou: " + sn(ok));
        janela_carregou = true;
    });

    responder_perguntas({QMessageBox::No, QMessageBox::Yes});

    quando("the window's page, the operator's heartbeat and the tray icon", [] {
        return pronto_para_comecar() && QSystemTrayIcon::isSystemTrayAvailable() && g.bandeja->bandeja->isVisible() &&
               !g.bandeja->bandeja->geometry().isEmpty();
    }, [] {
        // A moment for the page's own scripts (its outside navigation).
        QTimer::singleShot(1500, [] {
            const QImage tela = g.jan->view()->grab().toImage();
            tela.save(qEnvironmentVariable("DAVU_TESTE_TELA"));
            dizer("desenho: " + std::to_string(percentual_desenhado(tela, qRgb(0x1a, 0x7f, 0x5a))) + "%");
            dizer("janela: " + std::to_string(g.jan->width()) + "x" + std::to_string(g.jan->height()));
            const QRect icone = g.bandeja->bandeja->geometry();
            dizer("bandeja: " + std::to_string(icone.width()) + "x" + std::to_string(icone.height()));

            g.jan->close();
            dizer("fechou: visivel=" + sn(g.jan->isVisible()) + " avisou=" + sn(g.jan->avisou()));
            g.jan->close();
            dizer("url: " + g.jan->view()->url().toString().toStdString());

            clicar(icone.center(), 1);
            quando("the window after a click on the tray icon", [] { return g.jan->isVisible(); }, [icone] {
                dizer("clique na bandeja: visivel=sim");
                g.jan->close();
                g.bandeja->abrir->trigger();
                dizer("abriu: visivel=" + sn(g.jan->isVisible()));
                // The quit question with the window hidden.
                g.jan->close();

                // The right click once the hidden window's loss of the focus
                // has been dealt with, as for a user who moves to the tray
                // after closing the window: that loss, taken by Qt after the
                // menu opened, would close the menu.
                auto vezes = std::make_shared<int>(0);
                auto visto = std::make_shared<std::string>();
                quando("the focus settled with the window hidden", [vezes, visto] {
                    *visto = foco_por_vir(g.jan);
                    *vezes = visto->empty() ? *vezes + 1 : 0;
                    return *vezes >= 2;
                }, [icone] {
                    clicar(icone.center(), 3);
                    quando("the tray menu after a right click on the icon",
                           [] { return QApplication::activePopupWidget() == g.bandeja->menu; }, [] {
                               std::string itens;
                               for (QAction* a : g.bandeja->menu->actions())
                                   itens += (itens.empty() ? "" : " | ") +
                                            (a->isSeparator() ? std::string("---") : a->text().toStdString());
                               dizer("menu: " + itens);
                               const QRect r = g.bandeja->menu->actionGeometry(g.bandeja->sair);
                               clicar(g.bandeja->menu->mapToGlobal(r.center()), 1);
                               quando("the answer No", [] { return respostas.size() == 1 && !caixa_aberta(); }, [] {
                                   dizer("depois do não: bandeja=" + sn(g.bandeja->bandeja->isVisible()) +
                                         " janela=" + sn(g.jan->isVisible()));
                                   g.bandeja->sair->trigger();
                               });
                           });
                }, 20000, [visto] { return *visto; });
            });
        });
    });
}

// Downloads: one started by the hidden operator page with the window hidden
// is saved where the dialog is told (DAVU_TESTE_DESTINO), the tray menu
// answering while the dialog is open; one started by the window's page is
// cancelled in its dialog; one more of the operator page goes to a path that
// cannot take it (DAVU_TESTE_DESTINO_RUIM), and the agent's notice is read.
// Then the tray's quit.
void roteiro_baixar() {
    navegador_do_teste();
    QObject::connect(g.jan->view(), &QWebEngineView::loadFinished, [](bool) { janela_carregou = true; });
    const QString destino = qEnvironmentVariable("DAVU_TESTE_DESTINO");
    const QString ruim = qEnvironmentVariable("DAVU_TESTE_DESTINO_RUIM");

    static int dialogos = 0;
    static QPointer<QFileDialog> ultimo;
    // As a user would: go to the folder, type the name (or the whole path),
    // accept once the dialog shows the path.
    static const auto escolher = [](QPointer<QFileDialog> p, const QString& alvo) {
        const QFileInfo info(alvo);
        if (QFileInfo(info.path()).isDir()) p->setDirectory(info.path());
        if (auto* nome = p->findChild<QLineEdit*>("fileNameEdit"))
            nome->setText(QFileInfo(info.path()).isDir() ? info.fileName() : alvo);
        quando("the dialog to show the chosen path " + alvo.toStdString(),
               [p, alvo] { return !p || p->selectedFiles().value(0) == alvo; }, [p] {
                   if (p) QMetaObject::invokeMethod(p, "accept");
               });
    };
    auto* vigia = new QTimer(g.app);
    QObject::connect(vigia, &QTimer::timeout, [destino, ruim] {
        QFileDialog* d = dialogo_aberto();
        if (!d || d == ultimo) return;
        ultimo = d;
        ++dialogos;
        dizer("dialogo: " + d->windowTitle().toStdString() + " | " + d->selectedFiles().value(0).toStdString() +
              " | pai=" + sn(d->parentWidget() != nullptr) + " | modal=" + modal(d));
        if (auto* caixa = d->findChild<QDialogButtonBox*>()) {
            std::string textos;
            for (QAbstractButton* b : caixa->buttons()) textos += (textos.empty() ? "" : " | ") + b->text().toStdString();
            dizer("botões do dialogo: " + textos);
        }
        QPointer<QFileDialog> p(d);
        if (dialogos == 1) {
            medir_durante("o dialogo", [p, destino] {
                menu_durante("o dialogo", [p, destino] {
                    if (p) escolher(p, destino);
                });
            });
        } else if (dialogos == 2) {
            d->reject();
        } else {
            escolher(p, ruim);
        }
    });
    vigia->start(50);

    quando("the window's page and the operator's heartbeat", pronto_para_comecar, [destino, ruim] {
        g.jan->close();
        g.operador->download(g.operador->url().resolved(QUrl("dl.txt")), "sugerido.txt");
        quando("the file at the chosen path", [destino] { return QFileInfo(destino).size() > 0; }, [ruim] {
            dizer("salvo");
            g.jan->view()->page()->runJavaScript(
                "var a = document.createElement('a'); a.href = 'dl.txt'; a.download = 'da_janela.txt';"
                " document.body.appendChild(a); a.click();");
            const QDir espera(QString::fromStdString((davu::DATA / "web-cache").string()));
            quando("the window's download cancelled and nothing left waiting", [espera] {
                return dialogos == 2 && !dialogo_aberto() &&
                       espera.entryList({"baixando-*"}, QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
            }, [] {
                dizer("espera: vazia");
                g.operador->download(g.operador->url().resolved(QUrl("dl.txt")), "terceiro.txt");
                quando("the notice of the download that could not be saved", [] { return aviso_aberto() != nullptr; },
                       [] {
                           QMessageBox* a = aviso_aberto();
                           dizer("aviso: " + a->text().replace('\n', "\\n").toStdString() + " | " + a->windowTitle().toStdString() +
                                 " | pai=" + sn(a->parentWidget() != nullptr) + " | modal=" + modal(a));
                           a->button(QMessageBox::Ok)->click();
                           sair_pela_bandeja();
                       });
            });
        });
    });
}

// The project's own pages: what the app page shows once the operator page
// answered through the hub, and the toolkit's texts; then the tray's quit.
void roteiro_paginas() {
    QObject::connect(g.jan->view(), &QWebEngineView::loadFinished, [](bool) { janela_carregou = true; });
    static QString texto;
    auto* leitor = new QTimer(g.app);
    QObject::connect(leitor, &QTimer::timeout, [] {
        g.jan->view()->page()->runJavaScript("document.body.innerText",
                                             [](const QVariant& v) { texto = v.toString(); });
    });
    leitor->start(100);
    quando("the app page with the operator's answer and the base's markets", [] {
        return janela_carregou && texto.contains("caixinha(s) operando") && texto.contains("R_100");
    }, [leitor] {
        leitor->stop();
        for (const QString& l : texto.split('\n', Qt::SkipEmptyParts)) dizer("texto: " + l.toStdString());
        QWebEnginePage* p = g.jan->view()->page();
        dizer("menu da página: " + p->action(QWebEnginePage::Back)->text().toStdString() + " | " +
              p->action(QWebEnginePage::Reload)->text().toStdString() + " | " +
              p->action(QWebEnginePage::SavePage)->text().toStdString() + " | " +
              p->action(QWebEnginePage::ViewSource)->text().toStdString());
        sair_pela_bandeja();
    });
}

// A step whose wait never ends, with the tray icon and the window shown: the
// run says what it waited for and ends with 3.
void roteiro_esgotar() {
    QObject::connect(g.jan->view(), &QWebEngineView::loadFinished, [](bool) { janela_carregou = true; });
    quando("the window's page and the operator's heartbeat", pronto_para_comecar,
           [] { quando("a step that never comes", [] { return false; }, [] {}, 500); });
}

void roteiro(davu::Gui& gui) {
    g = gui;
#ifdef __linux__
    if (QGuiApplication::platformName() == "xcb") foco_pendente = new FocoPendente;
#endif
    const QString qual = qEnvironmentVariable("DAVU_TESTE_ROTEIRO");
    if (qual == "baixar")
        roteiro_baixar();
    else if (qual == "paginas")
        roteiro_paginas();
    else if (qual == "esgotar")
        roteiro_esgotar();
    else
        roteiro_sair();
    dizer("gui pronta");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        auto contexto = davu::configurar(davu::pasta_do_programa());
        const std::vector<std::string> args(argv, argv + argc);
        return davu::executar(args, contexto, [](const std::vector<std::string>& a, davu::Servicos& s, bool link) {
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
