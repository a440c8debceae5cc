#pragma once
// The GUI start of the agent: browser switches, application, icon, the
// single-instance lock, web profile, operator page, window, tray, event loop
// and the orderly end.
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QWebEngineProfile>

#include "agente/gui/bandeja.h"
#include "agente/gui/janela.h"
#include "agente/gui/pagina_operador.h"
#include "agente/inicio.h"

namespace davu {

// The GUI objects, as they stand when the event loop starts.
struct Gui {
    QApplication* app;
    QWebEngineProfile* perfil;
    PaginaOperador* operador;
    Janela* jan;
    Bandeja* bandeja;
    Hub* hub;
};

// Called once everything is shown, right before the event loop (tests drive the GUI through it).
using GanchoGui = std::function<void(Gui&)>;

int executar_gui(const std::vector<std::string>& args, Servicos& servicos, bool pelo_link,
                 const GanchoGui& gancho = {});

}  // namespace davu
