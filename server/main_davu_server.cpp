// davu_server: the local HTTP server on its own, on 127.0.0.1 at DAVU_PORTA
// (8777), serving the folder of this program.
#include <cstdio>
#include <filesystem>
#include <string>

#include "comum/erros.h"
#include "server/configuracao.h"
#include "server/servidor.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Finds the folder from the running executable itself, since argv[0] may be a bare name found
// through PATH; argv[0] is only the fallback.
std::string pasta_do_programa(const char* argv0) {
    std::filesystem::path exe;
#ifdef _WIN32
    wchar_t nome[32768];
    const DWORD n = GetModuleFileNameW(nullptr, nome, 32768);
    exe = n ? std::filesystem::path(std::wstring(nome, n)) : std::filesystem::absolute(argv0);
#else
    std::error_code ec;
    exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe = std::filesystem::absolute(argv0);
#endif
    return exe.parent_path().string();
}

}  // namespace

int main(int, char** argv) {
    try {
        // Must come first: the next line already reads the port from the configuration.
        davu::inicializar_servidor(pasta_do_programa(argv[0]));
        davu::Servidor servidor(davu::config().porta);
        const std::string linha = "davu_server em http://127.0.0.1:" + std::to_string(servidor.porta()) + "/\n";
        std::fwrite(linha.data(), 1, linha.size(), stdout);
        // Standard output to a pipe is buffered, and servir blocks, so without the flush a parent
        // process would not see the address.
        std::fflush(stdout);
        servidor.servir();
    } catch (const std::exception& e) {
        // Start-up failures, such as a port that cannot be bound, end here with exit code 1.
        const std::string linha = std::string(e.what()) + "\n";
        std::fwrite(linha.data(), 1, linha.size(), stderr);
        return 1;
    }
    return 0;
}
