#pragma once
// Downloads of both pages: the user picks where the file goes.
#include <QWebEngineDownloadRequest>

namespace davu {

void baixar(QWebEngineDownloadRequest* pedido);

}  // namespace davu
