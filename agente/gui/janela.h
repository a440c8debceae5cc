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

    QWebEngineView* view() const { return view_; }
    // Whether the close notice was shown.
    bool avisou() const { return avisou_; }
    // The tray that shows the close notice, once it exists.
    void usar_bandeja(QSystemTrayIcon* bandeja) { bandeja_ = bandeja; }

protected:
    void closeEvent(QCloseEvent* evento) override;

private:
    QWebEngineView* view_;
    bool avisou_ = false;
    QSystemTrayIcon* bandeja_ = nullptr;
};

}  // namespace davu
