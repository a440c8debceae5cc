// compactar_base: builds the compact tick base from the unified NPY base.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "validador/compactar_base.h"

namespace {

// The arguments as UTF-8 (on Windows argv is in the ANSI code page, which
// would spoil folder names such as "C:\Users\João").
std::vector<std::string> argumentos(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> r;
    int n = 0;
    LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 1; w && i < n; ++i) {
        const int tam = WideCharToMultiByte(CP_UTF8, 0, w[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(tam > 0 ? tam - 1 : 0, '\0');
        if (tam > 1) WideCharToMultiByte(CP_UTF8, 0, w[i], -1, s.data(), tam, nullptr, nullptr);
        r.push_back(std::move(s));
    }
    if (w) LocalFree(w);
    return r;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);  // the table is UTF-8 ("saída", "IDÊNTICO")
#endif
    const std::vector<std::string> args = argumentos(argc, argv);
    try {
        davu::executar_compactador(args, stdout);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "compactar_base: %s\n", e.what());
        return 1;
    }
    return 0;
}
