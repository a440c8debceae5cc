#pragma once
// The tray icon, its menu and the quit confirmation.
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QVariant>

#include "agente/gui/janela.h"
#include "comum/json.h"
#include "hub/hub.h"

namespace davu {

// A script result as a document (lists and records keep their elements).
Json json_de_variant(const QVariant& v);

class Bandeja {
public:
    Bandeja(QApplication& app, const QIcon& icone, Janela& jan, Hub& hub);
    ~Bandeja();
    Bandeja(const Bandeja&) = delete;
    Bandeja& operator=(const Bandeja&) = delete;

    // Asks the app page how many boxes it runs, then com_tela.
    void sair_de_vez();
    // Adds the hub's count, asks the user, and quits on Yes.
    void com_tela(const QVariant& n_tela);
    // The end without the question (a signal, the end of the session): the
    // icon hidden and the event loop ended with 0, whatever box is open.
    void sair_sem_pergunta();

    QSystemTrayIcon* bandeja;
    QMenu* menu;
    QAction* abrir;
    QAction* pasta;
    QAction* sair;

private:
    Janela& jan_;
    Hub& hub_;
    QPointer<QMessageBox> pergunta_;
};

}  // namespace davu
