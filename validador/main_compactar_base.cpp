// compactar_base: builds the compact tick base from the unified NPY base.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "comum/programa.h"
#include "comum/unicode.h"
#include "validador/compactar_base.h"

int main(int argc, char** argv) {
    davu::preparar_saida_utf8();  // the table is UTF-8 ("saída", "IDÊNTICO")
    const std::vector<std::string> args = davu::argumentos_utf8(argc, argv);
    try {
        davu::executar_compactador(args, stdout);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        const std::string linha = "compactar_base: " + davu::texto_para_saida(e.what()) + "\n";
        std::fwrite(linha.data(), 1, linha.size(), stderr);
        return 1;
    }
    return 0;
}
