// davu_server: the local HTTP server on its own, on 127.0.0.1 at DAVU_PORTA
// (8777), serving the folder of this program.
#include <cstdio>
#include <string>

#include "comum/arquivos.h"
#include "comum/programa.h"
#include "server/contexto.h"
#include "server/servidor.h"

int main() {
    try {
        const auto contexto = davu::inicializar_servidor(davu::texto_caminho(davu::pasta_do_programa()));
        davu::Servidor servidor(contexto, contexto->config.porta);
        const std::string linha = "davu_server em http://127.0.0.1:" + std::to_string(servidor.porta()) + "/\n";
        std::fwrite(linha.data(), 1, linha.size(), stdout);
        std::fflush(stdout);
        servidor.servir();
    } catch (const std::exception& e) {
        const std::string linha = std::string(e.what()) + "\n";
        std::fwrite(linha.data(), 1, linha.size(), stderr);
        return 1;
    }
    return 0;
}
