#pragma once
// Temporary folders and whole-file helpers shared by the test programs.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

#include <unistd.h>

namespace davu::teste {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with all it holds.
class PastaTemp {
public:
    PastaTemp() {
        std::random_device rd;
        p_ = fs::temp_directory_path() / ("davu_teste_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
        fs::create_directories(p_);
    }
    ~PastaTemp() {
        std::error_code ec;
        fs::permissions(p_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(p_, ec);
    }
    PastaTemp(const PastaTemp&) = delete;
    PastaTemp& operator=(const PastaTemp&) = delete;

    const fs::path& caminho() const { return p_; }
    fs::path operator/(const std::string& s) const { return p_ / s; }

private:
    fs::path p_;
};

inline void escrever(const fs::path& p, const std::string& conteudo) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << conteudo;
}

inline std::string ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace davu::teste
