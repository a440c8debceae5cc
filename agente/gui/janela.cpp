#include "agente/gui/janela.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QWebEngineNewWindowRequest>

#include "agente/configuracao_agente.h"
#include "agente/navegacao.h"

namespace davu {

bool Pagina::acceptNavigationRequest(const QUrl& url, NavigationType tipo, bool quadro_principal) {
    if (abrir_fora(url.scheme().toStdString(), url.host().toStdString())) {
        QDesktopServices::openUrl(url);
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, tipo, quadro_principal);
}

Janela::Janela(QWebEngineProfile* perfil, const QUrl& url) : QMainWindow(nullptr) {
    setWindowTitle(QString("ORVELA Davu ") + VERSAO);
    resize(1500, 950);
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
    evento->ignore();
    hide();
    if (!avisou_) {
        if (bandeja_)
            bandeja_->showMessage("ORVELA Davu", "O agente continua ligado aqui. Para encerrar: botão direito → Sair.",
                                 QSystemTrayIcon::Information, 5000);
        avisou_ = true;
    }
}

}  // namespace davu
