// compactar_base: builds the compact tick base from the unified NPY base.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "validador/compactar_base.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        davu::executar_compactador(args, stdout);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "compactar_base: %s\n", e.what());
        return 1;
    }
    return 0;
}
