/*
 * Keeps the agent's window and page alive behind the tray and sorts addresses between the page and
 * the default browser. Page navigations pass through acceptNavigationRequest, while requests for a
 * new window go straight to the browser. Showing the window arms encaixar_, and show and move
 * events then call encaixar() until the frame's size is known.
 */
#include "agente/gui/janela.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QScreen>
#include <QShowEvent>
#include <QWebEngineNewWindowRequest>
#include <algorithm>

#include "agente/configuracao_agente.h"
#include "agente/navegacao.h"

namespace davu {

bool Pagina::acceptNavigationRequest(const QUrl& url, NavigationType tipo, bool quadro_principal) {
    // quadro_principal is not consulted, so a subframe heading for an outside address is handed
    // over too. Returning false drops the navigation here and leaves the current page in place.
    if (abrir_fora(url.scheme().toStdString(), url.host().toStdString())) {
        QDesktopServices::openUrl(url);
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, tipo, quadro_principal);
}

Janela::Janela(QWebEngineProfile* perfil, const QUrl& url) : QMainWindow(nullptr) {
    setWindowTitle(QString("ORVELA Davu ") + VERSAO);
    // 1500 by 950, or the screen's available area where that is smaller, so
    // that the title bar and its buttons are on the screen.
    const QSize tamanho(1500, 950);
    // The smaller value is taken per dimension: an available area of 1920 by 900 gives 1500 by
    // 900.
    resize(screen() ? tamanho.boundedTo(screen()->availableGeometry().size()) : tamanho);
    view_ = new QWebEngineView(this);
    auto* pagina = new Pagina(perfil, view_);
    // No second window ever opens inside the agent, not even for a local address.
    QObject::connect(pagina, &QWebEnginePage::newWindowRequested,
                     [](QWebEngineNewWindowRequest& pedido) { QDesktopServices::openUrl(pedido.requestedUrl()); });
    view_->setPage(pagina);
    setCentralWidget(view_);
    view_->load(url);
    avisou_ = false;
}

void Janela::closeEvent(QCloseEvent* evento) {
    // An accepted close could end the application with its last window; ignored and hidden, the
    // page keeps its state.
    evento->ignore();
    hide();
    if (!avisou_) {
        if (bandeja_)
            bandeja_->showMessage("ORVELA Davu", "O agente continua ligado aqui. Para encerrar: botão direito → Sair.",
                                 QSystemTrayIcon::Information, 5000);
        avisou_ = true;
    }
}

void Janela::showEvent(QShowEvent* evento) {
    QMainWindow::showEvent(evento);
    encaixar_ = true;
    encaixar();
}

void Janela::moveEvent(QMoveEvent* evento) {
    QMainWindow::moveEvent(evento);
    if (encaixar_) encaixar();
}

void Janela::encaixar() {
    if (!screen() || isMaximized() || isFullScreen()) return;
    const QRect quadro = frameGeometry();
    const QSize margens = quadro.size() - size();
    if (margens.isNull()) return;  // no frame yet
    // Cleared before resize() and move(), whose move events would otherwise enter this method
    // again. The early returns above leave it set, so a later move retries.
    encaixar_ = false;
    const QRect area = screen()->availableGeometry();
    if (area.contains(quadro)) return;
    resize(size().boundedTo(area.size() - margens));
    const QSize total = size() + margens;
    // The inner std::max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. With an area 1366 wide from x = 0 and a frame 1000 wide, x ends between 0 and 366.
    move(std::clamp(quadro.x(), area.left(), std::max(area.left(), area.left() + area.width() - total.width())),
         std::clamp(quadro.y(), area.top(), std::max(area.top(), area.top() + area.height() - total.height())));
}

}  // namespace davu
