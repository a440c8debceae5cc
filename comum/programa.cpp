/*
 * Gathers the arguments after the program's name, converting them from the wide command line on
 * Windows and copying argv elsewhere.
 */
#include "comum/programa.h"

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
        // A length of -1 makes the size include the terminating zero: "é" reports 3 and needs 2.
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

}  // namespace davu
