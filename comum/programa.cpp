#include "comum/programa.h"

#include <system_error>

#include "comum/erros.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace davu {

std::vector<std::string> argumentos_utf8(int argc, char** argv) {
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

std::filesystem::path pasta_do_programa() {
    std::filesystem::path exe;
#ifdef _WIN32
    std::wstring nome(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, nome.data(), static_cast<DWORD>(nome.size()));
    if (n == 0) throw Falha("caminho do programa desconhecido", TipoErro::arquivo);
    nome.resize(n);
    exe = std::filesystem::path(nome);
#else
    std::error_code ec;
    exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw Falha("caminho do programa desconhecido", TipoErro::arquivo);
#endif
    return std::filesystem::weakly_canonical(exe).parent_path();
}

}  // namespace davu
