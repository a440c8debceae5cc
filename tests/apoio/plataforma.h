#pragma once
// What the tests expect where POSIX and Windows differ, each fact once with
// both forms. The Windows forms hold on Windows and under Wine.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>  // before windows.h, as Asio needs
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

#include "comum/arquivos.h"
#include "comum/programa.h"

namespace davu::teste {

// A program built by the project: its name on disk (".exe" on Windows).
inline std::string programa(const std::string& caminho) { return caminho + DAVU_EXE; }

// The file error of opening a folder as a file: POSIX says "Is a directory",
// Windows refuses the open itself.
#ifdef _WIN32
inline const std::string ERRO_PASTA = "[Errno 13] Permission denied";
#else
inline const std::string ERRO_PASTA = "[Errno 21] Is a directory";
#endif

// The separator that the system's paths are joined with.
#ifdef _WIN32
inline constexpr char SEPARADOR = '\\';
#else
inline constexpr char SEPARADOR = '/';
#endif

// A path written the POSIX way ("/prog/dados") in the system's own form:
// on Windows "\" between parts, and an absolute path on the current drive
// ("Z:\prog\dados" under Wine).
inline std::string caminho_nativo(std::string_view posix) {
#ifdef _WIN32
    std::string r(posix);
    for (char& c : r)
        if (c == '/') c = '\\';
    if (!r.empty() && r.front() == '\\') r = texto_caminho(std::filesystem::current_path().root_name()) + r;
    return r;
#else
    return std::string(posix);
#endif
}

// Text written by a program's text stream, with the line ends as POSIX
// writes them (Windows writes CR LF).
inline std::string sem_cr(std::string s) {
#ifdef _WIN32
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) r += s[i];
    return r;
#else
    return s;
#endif
}

// A path that goes on through a file as if it were a folder: POSIX says "not a
// directory", Windows finds no such path.
#ifdef _WIN32
inline constexpr std::errc ERRC_ARQUIVO_NO_CAMINHO = std::errc::no_such_file_or_directory;
#else
inline constexpr std::errc ERRC_ARQUIVO_NO_CAMINHO = std::errc::not_a_directory;
#endif

// A rename over a folder that holds something: POSIX names what is in the
// way, Windows refuses the move.
#ifdef _WIN32
inline const std::string ERRO_TROCA_SOBRE_PASTA = "[Errno 13] Permission denied";
#else
inline const std::string ERRO_TROCA_SOBRE_PASTA = "[Errno 21] Is a directory";
#endif

// The variable that names the user's home folder.
#ifdef _WIN32
inline constexpr const char* VARIAVEL_PASTA_PESSOAL = "USERPROFILE";
#else
inline constexpr const char* VARIAVEL_PASTA_PESSOAL = "HOME";
#endif

// Tests that make symbolic links run on POSIX only: the toolchain's
// std::filesystem makes none on Windows (and Windows asks a privilege for
// one), so the static files' link rules are shown on Linux.
#ifdef _WIN32
#define DAVU_TESTES_COM_LIGACOES 0
#else
#define DAVU_TESTES_COM_LIGACOES 1
#endif

// Tests that give a child process a time zone of its own through TZ run on
// POSIX only: on Windows the zone is the system's (under Wine, the zone of
// the Wine session), whatever a child's environment says.
#ifdef _WIN32
#define DAVU_TESTES_COM_FUSO_DO_FILHO 0
#else
#define DAVU_TESTES_COM_FUSO_DO_FILHO 1
#endif

// What a server process's peak memory may grow by, beyond what its work
// holds, when 32 connections run at once: their threads' stacks and buffers
// and the allocator's slack (Windows' heap keeps more of what is freed).
#ifdef _WIN32
inline constexpr int64_t FOLGA_DE_MEMORIA = int64_t{32} << 20;
#else
inline constexpr int64_t FOLGA_DE_MEMORIA = int64_t{16} << 20;
#endif

// A file name may hold ":" on POSIX; on Windows it names a stream of a file.
#ifdef _WIN32
#define DAVU_NOMES_COM_DOIS_PONTOS 0
#else
#define DAVU_NOMES_COM_DOIS_PONTOS 1
#endif

// The line end of a text stream.
#ifdef _WIN32
inline constexpr std::string_view FIM_DE_LINHA = "\r\n";
#else
inline constexpr std::string_view FIM_DE_LINHA = "\n";
#endif

// Text with POSIX line ends as a text stream of the system writes it.
inline std::string com_fim_de_linha(std::string_view posix) {
    std::string r;
    for (char c : posix) {
        if (c == '\n')
            r += FIM_DE_LINHA;
        else
            r += c;
    }
    return r;
}

// A file's modification time as seconds plus nanoseconds times 1e-9 (to
// 100 ns on Windows, from the file's own times).
inline double mtime_de(const std::string& caminho) {
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA a{};
    GetFileAttributesExW(utf16_de_utf8(caminho).c_str(), GetFileExInfoStandard, &a);
    const uint64_t t = uint64_t{a.ftLastWriteTime.dwHighDateTime} << 32 | a.ftLastWriteTime.dwLowDateTime;
    const int64_t seg = static_cast<int64_t>(t / 10000000) - 11644473600;
    return static_cast<double>(seg) + static_cast<double>((t % 10000000) * 100) * 1e-9;
#else
    struct stat st {};
    ::stat(caminho.c_str(), &st);
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
#endif
}

// The running test program's own file.
inline std::filesystem::path executavel_do_teste() {
#ifdef _WIN32
    std::wstring nome(32768, L'\0');
    nome.resize(GetModuleFileNameW(nullptr, nome.data(), static_cast<DWORD>(nome.size())));
    return std::filesystem::path(nome);
#else
    return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

// The names of this process's threads (/proc on Linux; the thread
// descriptions on Windows).
inline std::vector<std::string> nomes_das_threads() {
    std::vector<std::string> r;
#ifdef _WIN32
    using Descricao = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto ler = reinterpret_cast<Descricao>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    HANDLE foto = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    for (BOOL ok = Thread32First(foto, &t); ler && ok; ok = Thread32Next(foto, &t)) {
        if (t.th32OwnerProcessID != GetCurrentProcessId()) continue;
        HANDLE h = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, t.th32ThreadID);
        PWSTR nome = nullptr;
        if (h && SUCCEEDED(ler(h, &nome)) && nome) {
            r.push_back(utf8_de_utf16(nome));
            LocalFree(nome);
        }
        if (h) CloseHandle(h);
    }
    CloseHandle(foto);
#else
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string nome;
            if (std::getline(f, nome)) r.push_back(nome);
        }
        closedir(d);
    }
#endif
    return r;
}

// The peers of some tests are Linux programs (python3 with Debian's
// websockets and numpy, the HTTPS broker stand-in): a Windows test program
// under Wine cannot run them as its children with their output on a pipe,
// so those tests are built on POSIX only.
#ifdef _WIN32
#define DAVU_TESTES_COM_PYTHON 0
#else
#define DAVU_TESTES_COM_PYTHON 1
#endif

}  // namespace davu::teste
