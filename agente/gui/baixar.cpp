#include "agente/gui/baixar.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <optional>

#include "agente/configuracao_agente.h"

namespace davu {

namespace fs = std::filesystem;

namespace {

fs::path caminho(const QString& q) { return caminho_utf8(q.toStdString()); }

// Moves the finished file onto the chosen path. Within one volume it is one
// rename that replaces the target; across volumes a complete copy beside the
// target replaces it, so an existing file there is never left half written.
void mover(const fs::path& de, const fs::path& para) {
    std::error_code ec;
    fs::rename(de, para, ec);
    if (!ec) return;
    fs::path parcial = para;
    parcial += ".parcial";
    fs::copy_file(de, parcial, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(parcial, para, ec);
    if (ec) fs::remove(parcial, ec);
}

// One download. This web engine wants the request accepted or cancelled before
// the signal returns, and a dialog run in a nested event loop there would hold
// every page's network until it closed. So the request is accepted at once
// into a folder of its own and paused, the dialog is answered through a
// signal, and the file goes where the user said once it is complete; a
// cancelled dialog cancels it and leaves nothing behind.
class Baixa : public QObject {
public:
    Baixa(QWebEngineDownloadRequest* pedido, std::unique_ptr<QTemporaryDir> espera)
        : QObject(pedido->parent()), pedido_(pedido), espera_(std::move(espera)) {
        const QString proposto =
            QDir(QDir(QDir::homePath()).filePath("Downloads")).filePath(pedido->downloadFileName());

        pedido->setDownloadDirectory(espera_->path());
        pedido->accept();
        pedido->pause();
        QObject::connect(pedido, &QWebEngineDownloadRequest::isFinishedChanged, this, [this] { andar(); });
        QObject::connect(pedido, &QObject::destroyed, this, [this] { deleteLater(); });

        dialogo_ = new QFileDialog(nullptr, "Salvar arquivo", QDir::toNativeSeparators(proposto));
        dialogo_->setAcceptMode(QFileDialog::AcceptSave);
        dialogo_->setAttribute(Qt::WA_DeleteOnClose);
        dialogo_->setWindowModality(Qt::ApplicationModal);
        QObject::connect(dialogo_, &QFileDialog::finished, this, [this](int resultado) {
            QString destino;
            if (resultado == QDialog::Accepted) {
                const QUrl url = dialogo_->selectedUrls().value(0);
                destino = url.isLocalFile() || url.isEmpty() ? url.toLocalFile() : url.toString();
            }
            destino_ = destino;
            if (pedido_ && !pedido_->isFinished()) {
                if (destino.isEmpty())
                    pedido_->cancel();
                else
                    pedido_->resume();
            }
            andar();
        });
        dialogo_->show();
    }

    ~Baixa() override {
        if (dialogo_) delete dialogo_.data();
    }

private:
    // Once the user answered and the engine finished: move the file, then go.
    void andar() {
        if (!destino_ || !pedido_ || !pedido_->isFinished()) return;
        if (!destino_->isEmpty() && pedido_->state() == QWebEngineDownloadRequest::DownloadCompleted)
            mover(caminho(QDir(pedido_->downloadDirectory()).filePath(pedido_->downloadFileName())),
                  caminho(*destino_));
        deleteLater();
    }

    QPointer<QWebEngineDownloadRequest> pedido_;
    std::unique_ptr<QTemporaryDir> espera_;  // removed with what is left in it
    QPointer<QFileDialog> dialogo_;
    std::optional<QString> destino_;         // set when the dialog closed; empty: cancelled
};

}  // namespace

void baixar(QWebEngineDownloadRequest* pedido) {
    // Beside the profile's cache, in the user's own data folder: on the disk
    // (not a memory file system) and, as a rule, on the volume of the user's
    // folders, where the final move is a rename.
    const QString cache = QString::fromStdString(texto_caminho(DATA / "web-cache"));
    QDir().mkpath(cache);
    // What a run that was killed in the middle of a download left there.
    static bool limpou = false;
    if (!limpou) {
        limpou = true;
        for (const QString& velha : QDir(cache).entryList({"baixando-*"}, QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(QDir(cache).filePath(velha)).removeRecursively();
    }
    auto espera = std::make_unique<QTemporaryDir>(QDir(cache).filePath("baixando-XXXXXX"));
    if (espera->isValid()) {
        new Baixa(pedido, std::move(espera));
        return;
    }
    // No folder to hold the download while the user chooses: ask right here.
    const QString proposto = QDir(QDir(QDir::homePath()).filePath("Downloads")).filePath(pedido->downloadFileName());
    const QString destino = QFileDialog::getSaveFileName(nullptr, "Salvar arquivo", QDir::toNativeSeparators(proposto));
    if (destino.isEmpty()) {
        pedido->cancel();
        return;
    }
    const QFileInfo info(destino);
    pedido->setDownloadDirectory(QDir::toNativeSeparators(info.path()));
    pedido->setDownloadFileName(info.fileName());
    pedido->accept();
}

}  // namespace davu
