#include "agente/gui/bandeja.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "agente/configuracao_agente.h"
#include "agente/saida.h"

namespace davu {

namespace {

// The quit question: over the window when it is shown, in the middle of the
// screen when it is hidden (not over the place where the hidden window was).
class Pergunta : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* evento) override {
        QMessageBox::showEvent(evento);
        QWidget* pai = parentWidget();
        if (pai && pai->isVisible()) return;
        if (QScreen* tela = pai ? pai->screen() : screen())
            move(tela->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
};

}  // namespace

Json json_de_variant(const QVariant& v) {
    if (!v.isValid()) return nullptr;
    switch (v.typeId()) {
        case QMetaType::Nullptr:
            return nullptr;
        case QMetaType::Bool:
            return v.toBool();
        // Signed kinds and UInt fit in int64_t without loss. The unsigned kinds that can exceed it
        // keep their own branch below.
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
            return static_cast<int64_t>(v.toLongLong());
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            return static_cast<uint64_t>(v.toULongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return v.toDouble();
        case QMetaType::QString:
            return v.toString().toStdString();
        case QMetaType::QVariantList: {
            Json lista = Json::array();
            // Elements are converted by recursion, so nested lists and maps keep their structure.
            for (const QVariant& e : v.toList()) lista.push_back(json_de_variant(e));
            return lista;
        }
        case QMetaType::QVariantMap: {
            Json obj = Json::object();
            const QVariantMap m = v.toMap();
            for (auto it = m.begin(); it != m.end(); ++it) obj[it.key().toStdString()] = json_de_variant(it.value());
            return obj;
        }
        default:
            break;
    }
    // Any other kind of value is not a count: a non-empty record fails the conversion.
    Json outro = Json::object();
    outro["tipo"] = v.typeName() ? v.typeName() : "";
    return outro;
}

Bandeja::Bandeja(QApplication& app, const QIcon& icone, Janela& jan, Hub& hub) : jan_(jan), hub_(hub) {
    bandeja = new QSystemTrayIcon(icone, &app);
    // The icon belongs to app, but the menu has no parent and setContextMenu does not take
    // ownership. The destructor therefore deletes it, and its actions go with it as children.
    menu = new QMenu();
    abrir = new QAction("Abrir ORVELA Davu", menu);
    QObject::connect(abrir, &QAction::triggered, [this] {
        jan_.showNormal();
        jan_.raise();
        jan_.activateWindow();
    });
    pasta = new QAction("Pasta de dados / log", menu);
    QObject::connect(pasta, &QAction::triggered,
                     [] { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(texto_caminho(DATA)))); });
    sair = new QAction("Sair (para de operar)", menu);
    QObject::connect(sair, &QAction::triggered, [this] { sair_de_vez(); });
    menu->addAction(abrir);
    menu->addAction(pasta);
    menu->addSeparator();
    menu->addAction(sair);
    bandeja->setContextMenu(menu);
    bandeja->setToolTip("ORVELA Davu");
    QObject::connect(bandeja, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason motivo) {
        // Trigger is a plain click. Other activations, such as the context menu request, must not
        // bring the window up.
        if (motivo != QSystemTrayIcon::Trigger) return;
        jan_.showNormal();
        jan_.raise();
    });
    bandeja->show();
}

Bandeja::~Bandeja() { delete menu; }

void Bandeja::sair_de_vez() {
    QWebEnginePage* pagina = jan_.view()->page();
    pagina->runJavaScript("window.davuRodando ? window.davuRodando() : 0", 0,
                          [this](const QVariant& n_tela) { com_tela(n_tela); });
}

void Bandeja::com_tela(const QVariant& n_tela) {
    const std::optional<int64_t> n = contagem_tela(json_de_variant(n_tela));
    if (!n) return;  // not a count: no question, the agent runs on
    if (pergunta_) {
        // Asked already: the open question comes to the front.
        pergunta_->raise();
        pergunta_->activateWindow();
        return;
    }
    const int64_t total = total_rodando(hub_.rodando.load(), *n);
    const QString texto = QString::fromStdString(texto_pergunta(total));
    // Modal to the window only, so that the tray menu answers while it is
    // open; answered through a signal, as a nested event loop here (inside
    // the engine's callback) would hold every page's network until it closed.
    auto* caixa = new Pergunta(QMessageBox::Question, "ORVELA Davu", texto, QMessageBox::Yes | QMessageBox::No, &jan_);
    caixa->setAttribute(Qt::WA_DeleteOnClose);
    caixa->setWindowModality(Qt::WindowModal);
    // With boxes running, Enter must not stop them.
    if (total != 0) caixa->setDefaultButton(QMessageBox::No);
    QObject::connect(caixa, &QMessageBox::finished, caixa, [this, caixa] {
        if (caixa->standardButton(caixa->clickedButton()) != QMessageBox::Yes) return;
        bandeja->hide();
        QCoreApplication::quit();
    });
    pergunta_ = caixa;
    caixa->show();
}

void Bandeja::sair_sem_pergunta() {
    bandeja->hide();
    // exit, not quit: quit first asks every window to close, and one could
    // refuse; exit ends every running event loop, nested ones too.
    QCoreApplication::exit(0);
}

}  // namespace davu
