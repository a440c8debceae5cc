// Validator command line: back-tests one bot of an export inside one box.
#include <cstdio>
#include <string>
#include <vector>

#include "comum/programa.h"
#include "validador/backtest/linha_comando.h"

// The UTF-8 setup runs before anything is written. Help goes to standard output and usage errors
// to standard error, both by length, so a percent sign in the text is never taken as a format.
int main(int argc, char** argv) {
    davu::preparar_saida_utf8();
    const davu::LeituraArgs l = davu::analisar_argumentos(davu::argumentos_utf8(argc, argv), "backtest");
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
