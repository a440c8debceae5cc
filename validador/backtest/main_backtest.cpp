// Validator command line: back-tests one bot of an export inside one box.
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "validador/backtest/linha_comando.h"
#include "validador/backtest/tabelas.h"

namespace {

// The arguments as UTF-8 (on Windows argv is in the ANSI code page, which
// would spoil names such as "AJUSTÁVEL AO LUCRO").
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
    davu::preparar_saida_utf8();
    const davu::LeituraArgs l = davu::analisar_argumentos(argumentos(argc, argv), "backtest");
    if (l.tipo == davu::LeituraArgs::Tipo::ajuda) {
        std::fwrite(l.texto.data(), 1, l.texto.size(), stdout);
        return 0;
    }
    if (l.tipo == davu::LeituraArgs::Tipo::erro) {
        std::fwrite(l.texto.data(), 1, l.texto.size(), stderr);
        return 2;
    }
    return davu::rodar_backtest(l.args);
}
