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
    void showEvent(QShowEvent* evento) override;
    void moveEvent(QMoveEvent* evento) override;

private:
    // Brings the whole window, frame included, inside the screen's available
    // area, once the frame is known (on X11 only after the window manager has
    // framed the shown window).
    void encaixar();

    QWebEngineView* view_;
    bool avisou_ = false;
    bool encaixar_ = false;  // shown, frame not yet checked against the screen
    QSystemTrayIcon* bandeja_ = nullptr;
};

}  // namespace davu
