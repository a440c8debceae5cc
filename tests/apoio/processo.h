#pragma once
// A program run by a test: its own process group (a job object on Windows),
// a clean environment, standard output on a pipe, standard error inherited or
// into a file. POSIX through posix_spawn, Windows through CreateProcessW.
#ifdef _WIN32
#include <winsock2.h>  // before windows.h, as Asio needs
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comum/arquivos.h"
#include "comum/programa.h"

namespace davu::teste {

// Extra environment of a run: a value sets the variable, nullopt removes it.
using Ambiente = std::map<std::string, std::optional<std::string>>;

// This process's id.
inline long id_do_processo() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

namespace detalhe {

#ifdef _WIN32
// Variable names compare without regard to case on Windows.
struct MenorSemCaixa {
    bool operator()(const std::string& a, const std::string& b) const { return _stricmp(a.c_str(), b.c_str()) < 0; }
};
using Variaveis = std::map<std::string, std::string, MenorSemCaixa>;

inline Variaveis ambiente_do_processo() {
    Variaveis r;
    wchar_t* bloco = GetEnvironmentStringsW();
    for (const wchar_t* e = bloco; e && *e; e += wcslen(e) + 1) {
        const std::string s = utf8_de_utf16(e);
        const size_t igual = s.find('=', 1);  // "=C:=C:\..." names start with "="
        if (igual != std::string::npos) r[s.substr(0, igual)] = s.substr(igual + 1);
    }
    if (bloco) FreeEnvironmentStringsW(bloco);
    return r;
}
#else
using Variaveis = std::map<std::string, std::string>;

inline Variaveis ambiente_do_processo() {
    Variaveis r;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        const size_t igual = s.find('=');
        if (igual != std::string::npos) r[s.substr(0, igual)] = s.substr(igual + 1);
    }
    return r;
}
#endif

}  // namespace detalhe

// The test's environment without the system's own settings (so none leaks
// in from the shell that runs the tests), then `extra`.
inline std::vector<std::string> montar_ambiente(const Ambiente& extra) {
    detalhe::Variaveis ambiente = detalhe::ambiente_do_processo();
    for (const char* n : {"DAVU_PORTA", "DAVU_SITE", "DAVU_DADOS", "DAVU_BASE", "DAVU_DATA", "LOCALAPPDATA",
                          "DAVU_HTTP_PORTA", "DAVU_HUB_PORTA", "DAVU_ORIGENS_EXTRA", "DAVU_REST", "DAVU_REST_CA",
                          "DAVU_APP_ID_PAT", "ORVELA_ADJ", "QTWEBENGINE_CHROMIUM_FLAGS"})
        ambiente.erase(n);
    for (const auto& [k, v] : extra) {
        if (v)
            ambiente[k] = *v;
        else
            ambiente.erase(k);
    }
    std::vector<std::string> r;
    for (const auto& [k, v] : ambiente) r.push_back(k + "=" + v);
    return r;
}

// A list of texts as the exec calls take it (argv, envp): the texts and the
// null-terminated pointers to them.
class VetorC {
public:
    explicit VetorC(std::vector<std::string> textos) : textos_(std::move(textos)) {
        for (auto& s : textos_) ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
    }
    VetorC(const VetorC&) = delete;
    VetorC& operator=(const VetorC&) = delete;
    char* const* data() const { return ptrs_.data(); }

private:
    std::vector<std::string> textos_;
    std::vector<char*> ptrs_;
};

#ifdef _WIN32
namespace detalhe {

// One argument as CommandLineToArgvW (and the C runtime) read it back.
inline void citar_argumento(std::wstring& linha, const std::wstring& a) {
    if (!linha.empty()) linha += L' ';
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        linha += a;
        return;
    }
    linha += L'"';
    for (size_t i = 0;; ++i) {
        size_t barras = 0;
        while (i < a.size() && a[i] == L'\\') ++i, ++barras;
        if (i == a.size()) {
            linha.append(barras * 2, L'\\');
            break;
        }
        if (a[i] == L'"') {
            linha.append(barras * 2 + 1, L'\\');
        } else {
            linha.append(barras, L'\\');
        }
        linha += a[i];
    }
    linha += L'"';
}

// Inheritable handles exist only while a child is being made, one child at
// a time: no child of another test takes this one's pipe with it.
inline std::mutex& trava_criacao() {
    static std::mutex m;
    return m;
}

}  // namespace detalhe
#endif

class Processo {
public:
    // `saida_erro`: the file that receives standard error (appended), or the
    // test's own standard error when empty. `pasta`: the working folder, or
    // the test's when empty.
    Processo(const std::vector<std::string>& argv, const Ambiente& env,
             const std::filesystem::path& saida_erro = {}, const std::filesystem::path& pasta = {}) {
#ifdef _WIN32
        std::wstring linha_comando;
        for (const auto& a : argv) detalhe::citar_argumento(linha_comando, utf16_de_utf8(a));
        std::vector<std::string> variaveis = montar_ambiente(env);
        std::sort(variaveis.begin(), variaveis.end(), [](const std::string& a, const std::string& b) {
            return _stricmp(a.c_str(), b.c_str()) < 0;
        });
        std::wstring bloco;
        for (const auto& v : variaveis) bloco += utf16_de_utf8(v) + L'\0';
        bloco += L'\0';

        std::lock_guard trava(detalhe::trava_criacao());
        SECURITY_ATTRIBUTES herdavel{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE escrita = nullptr;
        if (!CreatePipe(&saida_, &escrita, &herdavel, 0)) throw std::runtime_error("CreatePipe");
        SetHandleInformation(saida_, HANDLE_FLAG_INHERIT, 0);
        HANDLE entrada = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &herdavel,
                                     OPEN_EXISTING, 0, nullptr);
        HANDLE erro = INVALID_HANDLE_VALUE;
        if (!saida_erro.empty()) {
            erro = CreateFileW(saida_erro.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &herdavel,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        } else {
            DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &erro, 0,
                            TRUE, DUPLICATE_SAME_ACCESS);
        }
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = entrada;
        si.hStdOutput = escrita;
        si.hStdError = erro;
        PROCESS_INFORMATION pi{};
        const BOOL ok =
            CreateProcessW(nullptr, linha_comando.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NO_WINDOW, bloco.data(),
                           pasta.empty() ? nullptr : pasta.c_str(), &si, &pi);
        const DWORD falha = ok ? 0 : GetLastError();
        CloseHandle(escrita);
        if (entrada != INVALID_HANDLE_VALUE) CloseHandle(entrada);
        if (erro != INVALID_HANDLE_VALUE && erro != nullptr) CloseHandle(erro);
        if (!ok) throw std::runtime_error("CreateProcessW " + argv.at(0) + ": erro " + std::to_string(falha));
        // The job holds the program and whatever it starts: killed together.
        job_ = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limite{};
        limite.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limite, sizeof limite);
        AssignProcessToJobObject(job_, pi.hProcess);
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        processo_ = pi.hProcess;
        pid_ = static_cast<int>(pi.dwProcessId);
#else
        const VetorC envp(montar_ambiente(env)), args(argv);

        int tubo[2];
        if (::pipe2(tubo, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_adddup2(&acoes, tubo[1], 1);
        if (!saida_erro.empty())
            posix_spawn_file_actions_addopen(&acoes, 2, saida_erro.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
        if (!pasta.empty()) posix_spawn_file_actions_addchdir_np(&acoes, pasta.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const int r = posix_spawn(&pid_, args.data()[0], &acoes, &attr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&acoes);
        posix_spawnattr_destroy(&attr);
        ::close(tubo[1]);
        saida_ = tubo[0];
        if (r != 0) {
            pid_ = -1;
            throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(r));
        }
#endif
    }
    // Kills the whole group: helper processes go with the program.
    ~Processo() {
        matar();
#ifdef _WIN32
        if (saida_) CloseHandle(saida_);
        if (processo_) CloseHandle(processo_);
        if (job_) CloseHandle(job_);
#else
        if (saida_ >= 0) ::close(saida_);
#endif
    }
    Processo(const Processo&) = delete;
    Processo& operator=(const Processo&) = delete;

    // The next line of standard output (without its line end, a CR before
    // it dropped too); nullopt on end of output or time-out.
    std::optional<std::string> linha(std::chrono::milliseconds limite = std::chrono::seconds(20)) {
        const auto fim = std::chrono::steady_clock::now() + limite;
        for (;;) {
            const size_t nl = pendente_.find('\n');
            if (nl != std::string::npos) {
                std::string l = pendente_.substr(0, nl);
                pendente_.erase(0, nl + 1);
#ifdef _WIN32
                if (!l.empty() && l.back() == '\r') l.pop_back();
#endif
                return l;
            }
            if (!ler_mais(fim)) return std::nullopt;
        }
    }

    // Everything that the program writes to standard output from here until
    // it closes it (or until `limite` passes), as it wrote it.
    std::string resto(std::chrono::milliseconds limite = std::chrono::seconds(120)) {
        const auto fim = std::chrono::steady_clock::now() + limite;
        while (ler_mais(fim)) {
        }
        return std::exchange(pendente_, std::string());
    }

    // The exit status once the process ended within `limite` (128 + the
    // signal for a killed one; on Windows the exit code, 137 for a killed
    // one); nullopt otherwise.
    std::optional<int> esperar(std::chrono::milliseconds limite = std::chrono::seconds(20)) {
        if (status_) return status_;
        if (pid_ < 0) return std::nullopt;
#ifdef _WIN32
        if (WaitForSingleObject(processo_, static_cast<DWORD>(limite.count())) != WAIT_OBJECT_0) return std::nullopt;
        DWORD codigo = 0;
        GetExitCodeProcess(processo_, &codigo);
        status_ = static_cast<int>(codigo);
        return status_;
#else
        const auto fim = std::chrono::steady_clock::now() + limite;
        for (;;) {
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
            if (std::chrono::steady_clock::now() >= fim) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
#endif
    }

    bool vivo() { return !esperar(std::chrono::milliseconds(0)); }

    void matar() {
        if (pid_ < 0) return;
#ifdef _WIN32
        if (!status_) TerminateJobObject(job_, 137);
#else
        ::kill(-pid_, SIGKILL);
#endif
        if (!status_) esperar(std::chrono::seconds(10));
    }

    int pid() const { return pid_; }

private:
    // Appends what standard output has now, waiting for something until
    // `fim`; false at the end of the output or at `fim`.
    bool ler_mais(std::chrono::steady_clock::time_point fim) {
        char buf[4096];
        for (;;) {
            const auto resta =
                std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
            if (resta.count() <= 0) return false;
#ifdef _WIN32
            DWORD disponivel = 0;
            if (!PeekNamedPipe(saida_, nullptr, 0, nullptr, &disponivel, nullptr)) return false;
            if (disponivel == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(5, resta.count())));
                continue;
            }
            DWORD n = 0;
            if (!ReadFile(saida_, buf, static_cast<DWORD>(std::min<size_t>(sizeof buf, disponivel)), &n, nullptr) ||
                n == 0)
                return false;
#else
            pollfd p{saida_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) continue;
            const ssize_t n = ::read(saida_, buf, sizeof buf);
            if (n <= 0) return false;
#endif
            pendente_.append(buf, static_cast<size_t>(n));
            return true;
        }
    }

#ifdef _WIN32
    HANDLE processo_ = nullptr, job_ = nullptr, saida_ = nullptr;
    int pid_ = -1;
#else
    pid_t pid_ = -1;
    int saida_ = -1;
#endif
    std::string pendente_;
    std::optional<int> status_;
};

// A program run to its end: its exit status and its whole standard output
// and error, as it wrote them.
struct Execucao {
    int status = -1;  // -1: still running at the time limit (then killed)
    std::string saida, erro;
};

inline Execucao executar(const std::vector<std::string>& argv, const Ambiente& env = {},
                         std::chrono::milliseconds limite = std::chrono::seconds(300)) {
    static std::atomic<unsigned> seq{0};
    const std::filesystem::path arquivo_erro =
        std::filesystem::temp_directory_path() /
        ("davu_execucao_" + std::to_string(id_do_processo()) + "_" + std::to_string(seq++) + ".err");
    Execucao r;
    {
        Processo p(argv, env, arquivo_erro);
        r.saida = p.resto(limite);
        r.status = p.esperar(std::chrono::seconds(10)).value_or(-1);
    }
    r.erro = ler_arquivo(texto_caminho(arquivo_erro));
    std::error_code ec;
    std::filesystem::remove(arquivo_erro, ec);
    return r;
}

}  // namespace davu::teste
