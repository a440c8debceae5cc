// davu_desktop: the desktop agent. Settles the configuration, then starts the
// HTTP listener and the hub and runs headless or with its window and tray.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "agente/configuracao_agente.h"
#include "agente/inicio.h"
#include "comum/erros.h"

#ifdef DAVU_COM_QT
#include "agente/gui/gui.h"
#endif

int main(int argc, char** argv) {
    try {
        auto contexto = davu::configurar(davu::pasta_do_programa());
        const std::vector<std::string> args(argv, argv + argc);
#ifdef DAVU_COM_QT
        return davu::executar(args, contexto, [](const std::vector<std::string>& a, davu::Servicos& s, bool link) {
            return davu::executar_gui(a, s, link);
        });
#else
        return davu::executar(args, contexto, [](const std::vector<std::string>&, davu::Servicos& s, bool) -> int {
            davu::anunciar_inicio(s);
            throw davu::Falha("sem interface gráfica neste programa: use --headless");
        });
#endif
    } catch (const std::exception& e) {
        const std::string linha = std::string(e.what()) + "\n";
        std::fwrite(linha.data(), 1, linha.size(), stderr);
        return 1;
    }
}
