/*
 * Carries arguments, environment variables and the executable's path between the system and the
 * program's UTF-8 text. On Windows the texts cross through wide calls and the two converters at
 * the top; elsewhere their bytes pass unchanged. Environment writes on Windows go to the C
 * runtime's copy first and then to the process block, which is the one ler_variavel reads.
 */
#include "comum/programa.h"

#include <cstdlib>
#include <system_error>

#include "comum/arquivos.h"
#include "comum/erros.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace davu {

#ifdef _WIN32

std::wstring utf16_de_utf8(std::string_view s) {
    if (s.empty()) return {};
    // The first call only counts the UTF-16 units, the second writes them. The length is explicit,
    // so no terminator is counted; a zero length would make the call fail, hence the early return.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string utf8_de_utf16(std::wstring_view w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::vector<std::string> argumentos_utf8(int, char**) {
    std::vector<std::string> r;
    int n = 0;
    // The wide command line is split afresh instead of using argv; a failed split gives an empty
    // list.
    LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 1; w && i < n; ++i) r.push_back(utf8_de_utf16(w[i]));
    if (w) LocalFree(w);
    return r;
}

// The process's own environment block, which the C runtime's putenv also
// writes and children inherit; unlike the C runtime's copy, it can hold a
// variable with an empty value.
std::optional<std::string> ler_variavel(const char* nome) {
    const std::wstring n = utf16_de_utf8(nome);
    std::wstring v(256, L'\0');
    for (;;) {
        // A return of 0 means either an empty value or a missing variable; the error code, cleared
        // first, tells them apart.
        SetLastError(ERROR_SUCCESS);
        const DWORD t = GetEnvironmentVariableW(n.c_str(), v.data(), static_cast<DWORD>(v.size()));
        if (t == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (t < v.size()) {
            v.resize(t);
            return utf8_de_utf16(v);
        }
        // Here t is the size needed, terminator included. The loop reads again, since the value
        // may have grown between calls.
        v.resize(t);
    }
}

void definir_variavel(const char* nome, const std::string& valor) {
    const std::wstring n = utf16_de_utf8(nome), v = utf16_de_utf8(valor);
    if (!v.empty()) _wputenv_s(n.c_str(), v.c_str());  // for readers of the C runtime's copy
    else _wputenv_s(n.c_str(), L"");                  // (which cannot hold an empty value)
    // This must come last: _wputenv_s with an empty string deletes the variable, and this call
    // puts it back with its empty value.
    SetEnvironmentVariableW(n.c_str(), v.c_str());
}

void remover_variavel(const char* nome) {
    const std::wstring n = utf16_de_utf8(nome);
    _wputenv_s(n.c_str(), L"");
    SetEnvironmentVariableW(n.c_str(), nullptr);
}

void preparar_saida_utf8() {
    SetConsoleOutputCP(CP_UTF8);  // a refusal leaves the console as it was
}

#else

std::vector<std::string> argumentos_utf8(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

std::optional<std::string> ler_variavel(const char* nome) {
    const char* v = std::getenv(nome);
    if (!v) return std::nullopt;
    return std::string(v);
}

void definir_variavel(const char* nome, const std::string& valor) { ::setenv(nome, valor.c_str(), 1); }

void remover_variavel(const char* nome) { ::unsetenv(nome); }

void preparar_saida_utf8() {}

#endif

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
    // The error_code overload lets a failed read surface as Falha rather than filesystem_error.
    exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw Falha("caminho do programa desconhecido", TipoErro::arquivo);
#endif
    return std::filesystem::weakly_canonical(exe).parent_path();
}

}  // namespace davu
