/*
 * Puts the toolkit's texts into Portuguese with two translators: Qt's own catalogue, loaded from a
 * file, and a fixed table for the web page's context menu. Qt asks the translator installed last
 * first, so the table answers before the catalogue, and whatever it does not know passes on.
 */
#include "agente/gui/traducao.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <cstring>

#include "agente/configuracao_agente.h"

namespace davu {

namespace {

// The entries of the web engine's context menu (its translation context and
// source texts) and what a Brazilian user reads there.
constexpr const char* CONTEXTO_MENU_PAGINA = "RenderViewContextMenuQt";
// The left text must equal the engine's source text byte for byte: "Save link" is found, "Save
// Link" would not be and would stay untranslated by this table.
constexpr const char* MENU_PAGINA[][2] = {
    {"Back", "Voltar"},
    {"Forward", "Avançar"},
    {"Reload", "Recarregar"},
    {"Cut", "Recortar"},
    {"Copy", "Copiar"},
    {"Paste", "Colar"},
    {"Undo", "Desfazer"},
    {"Redo", "Refazer"},
    {"Select all", "Selecionar tudo"},
    {"Paste and match style", "Colar com o mesmo estilo"},
    {"Open link in new window", "Abrir link em nova janela"},
    {"Open link in new tab", "Abrir link em nova guia"},
    {"Copy link address", "Copiar endereço do link"},
    {"Save link", "Salvar link"},
    {"Copy image", "Copiar imagem"},
    {"Copy image address", "Copiar endereço da imagem"},
    {"Save image", "Salvar imagem"},
    {"Copy media address", "Copiar endereço da mídia"},
    {"Show controls", "Mostrar controles"},
    {"Loop", "Repetir"},
    {"Save media", "Salvar mídia"},
    {"Inspect", "Inspecionar"},
    {"Exit full screen", "Sair da tela cheia"},
    {"Save page", "Salvar página"},
    {"View page source", "Ver código-fonte da página"},
};

class TradutorMenuPagina : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* contexto, const char* texto, const char* = nullptr, int = -1) const override {
        // A null QString means "no translation here", and Qt then asks the next translator. The
        // context check keeps a common word such as "Copy" elsewhere in the toolkit out of this
        // table.
        if (!contexto || !texto || std::strcmp(contexto, CONTEXTO_MENU_PAGINA) != 0) return {};
        for (const auto& [ingles, portugues] : MENU_PAGINA)
            if (std::strcmp(texto, ingles) == 0) return QString::fromUtf8(portugues);
        return {};
    }
    // With no file loaded the base class would report itself empty, and Qt would then not announce
    // the language change on installing it.
    bool isEmpty() const override { return false; }
};

}  // namespace

void traduzir_toolkit(QApplication& app) {
    auto* qt = new QTranslator(&app);
    for (const QString& pasta : {QString::fromStdString(texto_caminho(APP / "translations")),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        // load() also tries shorter names, such as qt_pt, before it fails. The first folder that
        // succeeds wins, so a catalogue beside the program takes precedence over Qt's.
        if (qt->load("qt_pt_BR", pasta)) {
            QApplication::installTranslator(qt);
            break;
        }
    }
    QApplication::installTranslator(new TradutorMenuPagina(&app));
}

}  // namespace davu
