// Validator command line: back-tests one bot of an export inside one box.
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "validador/backtest/linha_comando.h"

int main(int argc, char** argv) {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
    const std::vector<std::string> args(argv + 1, argv + argc);
    const davu::LeituraArgs l = davu::analisar_argumentos(args, "backtest");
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
