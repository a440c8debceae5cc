/*
 * Lets the user choose where a browser download is saved, suggesting the Downloads folder under
 * home.
 */
#include "agente/gui/baixar.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace davu {

void baixar(QWebEngineDownloadRequest* pedido) {
    const QString proposto = QDir(QDir(QDir::homePath()).filePath("Downloads")).filePath(pedido->downloadFileName());
    const QString destino = QFileDialog::getSaveFileName(nullptr, "Salvar arquivo", QDir::toNativeSeparators(proposto));
    // An empty name means the dialog was dismissed.
    if (destino.isEmpty()) {
        pedido->cancel();
        return;
    }
    const QFileInfo info(destino);
    // Folder and name must be set before accept starts the transfer.
    pedido->setDownloadDirectory(QDir::toNativeSeparators(info.path()));
    pedido->setDownloadFileName(info.fileName());
    pedido->accept();
}

}  // namespace davu
