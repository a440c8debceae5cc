#include "agente/gui/baixar.h"

#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <optional>

#include "agente/avisos.h"
#include "agente/configuracao_agente.h"
#include "agente/download.h"
#include "agente/registro.h"

namespace davu {

namespace fs = std::filesystem;

namespace {

fs::path caminho(const QString& q) { return caminho_utf8(q.toStdString()); }
QString qtexto(const fs::path& p) { return QString::fromStdString(texto_caminho(p)); }

QString proposta(const QWebEngineDownloadRequest* pedido) {
    return QDir::toNativeSeparators(
        QDir(QDir(QDir::homePath()).filePath("Downloads")).filePath(pedido->downloadFileName()));
}

// The save dialog, not modal: the tray (and its quit entry) answers while it
// is open, also when the hidden operator page opened it with the window hidden.
QFileDialog* dialogo_salvar(const QString& proposto) {
    auto* d = new QFileDialog(nullptr, "Salvar arquivo", proposto);
    d->setAcceptMode(QFileDialog::AcceptSave);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowModality(Qt::NonModal);
    return d;
}

// The path the user chose, empty when the dialog was cancelled.
QString escolhido(QFileDialog* d, int resultado) {
    if (resultado != QDialog::Accepted) return {};
    const QUrl url = d->selectedUrls().value(0);
    return url.isLocalFile() || url.isEmpty() ? url.toLocalFile() : url.toString();
}

// One download. This web engine wants the request accepted or cancelled before
// the signal returns, and a dialog run in a nested event loop there would hold
// every page's network until it closed. So the request is accepted at once
// into a folder of its own and paused, the dialog is answered through a
// signal, and the file goes where the user said once it is complete; a
// cancelled dialog cancels it and leaves nothing behind. A file that cannot go
// there is kept in the data folder, and the user is told where.
class Baixa : public QObject {
public:
    Baixa(QWebEngineDownloadRequest* pedido, std::unique_ptr<QTemporaryDir> espera)
        : QObject(pedido->parent()), pedido_(pedido), espera_(std::move(espera)) {
        const QString proposto = proposta(pedido);
        pedido->setDownloadDirectory(espera_->path());
        pedido->accept();
        pedido->pause();
        QObject::connect(pedido, &QWebEngineDownloadRequest::isFinishedChanged, this, [this] { andar(); });
        QObject::connect(pedido, &QObject::destroyed, this, [this] { deleteLater(); });

        dialogo_ = dialogo_salvar(proposto);
        QObject::connect(dialogo_, &QFileDialog::finished, this, [this](int resultado) {
            const QString destino = escolhido(dialogo_, resultado);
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
        if (!destino_->isEmpty() && pedido_->state() == QWebEngineDownloadRequest::DownloadCompleted) {
            const fs::path pronto = caminho(QDir(pedido_->downloadDirectory()).filePath(pedido_->downloadFileName()));
            const fs::path destino = caminho(*destino_);
            if (const std::error_code ec = mover_arquivo(pronto, destino)) guardar(pronto, destino, ec);
        }
        deleteLater();
    }

    // The file that could not go to `destino`: into the data folder's
    // downloads under the chosen name, else it stays where it waited.
    void guardar(const fs::path& pronto, const fs::path& destino, std::error_code ec) {
        const fs::path pasta = DATA / PASTA_NAO_SALVOS;
        std::error_code ec_pasta;
        fs::create_directories(pasta, ec_pasta);
        fs::path guardado = caminho_livre(pasta, destino.filename());
        if (ec_pasta || mover_arquivo(pronto, guardado)) {
            // Kept in its waiting folder, renamed so that no later clean-up
            // of unfinished downloads takes it.
            espera_->setAutoRemove(false);
            const QFileInfo espera(espera_->path());
            const QString outra = espera.dir().filePath(espera.fileName().replace("baixando-", "guardado-"));
            guardado = QDir().rename(espera_->path(), outra) ? caminho(outra) / pronto.filename() : pronto;
        }
        const std::string erro = texto_erro_arquivo(ec);
        registrar(linha_download_nao_salvo(destino, erro, guardado));
        auto* aviso = new QMessageBox(QMessageBox::Warning, "ORVELA Davu",
                                      QString::fromStdString(texto_download_nao_salvo(destino, erro, guardado)),
                                      QMessageBox::Ok);
        aviso->setAttribute(Qt::WA_DeleteOnClose);
        aviso->setWindowModality(Qt::NonModal);
        aviso->show();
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
    const QString cache = qtexto(DATA / "web-cache");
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
    // No folder to hold the download while the user chooses: ask right here,
    // in an event loop of this call, and let the engine write where the user said.
    QFileDialog* d = dialogo_salvar(proposta(pedido));
    QString destino;
    QEventLoop laco;
    QObject::connect(d, &QFileDialog::finished, &laco, [&](int resultado) {
        destino = escolhido(d, resultado);
        laco.quit();
    });
    d->show();
    laco.exec();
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
