#pragma once
// The toolkit's own texts in Portuguese: standard buttons, the file dialog
// and the rest of Qt's widgets from Qt's translations, and the web page's
// context menu, which Qt ships no Portuguese for, from the agent's own table.
#include <QApplication>

namespace davu {

// Installs both translators in `app` (they live as its children). Qt's
// translations are looked for in the program folder's "translations", then
// where this Qt keeps them; without them the toolkit's texts stay English.
void traduzir_toolkit(QApplication& app);

}  // namespace davu
