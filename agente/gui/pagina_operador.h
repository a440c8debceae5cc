#pragma once
// The hidden operator page: runs the bots without any view; its console
// warnings and errors go to the agent log.
#include <QWebEnginePage>

namespace davu {

class PaginaOperador : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel nivel, const QString& mensagem, int linha,
                                  const QString& fonte) override;
};

}  // namespace davu
