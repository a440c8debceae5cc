#pragma once
// The app window and its page: closing only hides it, and addresses that leave
// the local machine go to the default browser.
#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace davu {

class Pagina : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType tipo, bool quadro_principal) override;
};

class Janela : public QMainWindow {
public:
    // Loads `url` in a Pagina of `perfil`; does not show the window.
    Janela(QWebEngineProfile* perfil, const QUrl& url);

    QWebEngineView* view;
    bool avisou = false;                  // the close notice was shown
    QSystemTrayIcon* bandeja = nullptr;   // set once the tray exists

protected:
    void closeEvent(QCloseEvent* evento) override;
};

}  // namespace davu
