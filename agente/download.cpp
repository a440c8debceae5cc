#include "agente/download.h"

#include <string>

namespace davu {

namespace fs = std::filesystem;

std::error_code mover_arquivo(const fs::path& de, const fs::path& para) {
    std::error_code ec;
    fs::rename(de, para, ec);
    if (!ec) return ec;
    // Another volume (or a rename the system refuses): a whole copy first.
    fs::path parcial = para;
    parcial += ".parcial";
    std::error_code ec_copia;
    fs::copy_file(de, parcial, fs::copy_options::overwrite_existing, ec_copia);
    if (!ec_copia) fs::rename(parcial, para, ec_copia);
    if (!ec_copia) {
        fs::remove(de, ec);
        return {};
    }
    std::error_code ignorado;
    fs::remove(parcial, ignorado);
    // What the user is told: why the file could not be put there, which the
    // copy says better than the rename (that fails already across volumes).
    return ec_copia;
}

fs::path caminho_livre(const fs::path& pasta, const fs::path& nome) {
    std::error_code ec;
    fs::path c = pasta / nome;
    for (int i = 2; fs::exists(fs::symlink_status(c, ec)); ++i) {
        fs::path outro = nome.stem();
        outro += " (" + std::to_string(i) + ")";
        outro += nome.extension();
        c = pasta / outro;
    }
    return c;
}

}  // namespace davu
