#include "agente/registro.h"

#include <cstdio>

#include "agente/configuracao_agente.h"
#include "comum/datas.h"

namespace davu {

void registrar(const std::string& msg) { registrar_em(DATA / "agente.log", msg); }

void registrar_em(const std::filesystem::path& arquivo, const std::string& msg) {
    try {
        std::string linha = formatar_local(agora_epoch(), "%Y-%m-%d %H:%M:%S ");
        linha += msg;
        linha += '\n';
        // Text mode: the platform's line end, also for line feeds inside msg.
#ifdef _WIN32
        std::FILE* f = _wfopen(arquivo.c_str(), L"a");
#else
        std::FILE* f = std::fopen(arquivo.c_str(), "a");
#endif
        if (!f) return;
        std::fwrite(linha.data(), 1, linha.size(), f);
        std::fclose(f);
    } catch (...) {
        // The log never fails its caller.
    }
}

}  // namespace davu
