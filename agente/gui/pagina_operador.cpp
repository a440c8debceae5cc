/*
 * Passes the operator page's console messages on to the agent log.
 */
#include "agente/gui/pagina_operador.h"

#include "agente/console.h"
#include "agente/registro.h"

namespace davu {

void PaginaOperador::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel nivel, const QString& mensagem,
                                              int linha, const QString& fonte) {
    // Info is level 0 and is dropped; warnings (1) and errors (2) pass.
    if (static_cast<int>(nivel) < 1) return;
    registrar(linha_console(mensagem.toStdString(), fonte.toStdString(), linha));
}

}  // namespace davu
