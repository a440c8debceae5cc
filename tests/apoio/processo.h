#pragma once
// A program run by a test: its own process group, a clean environment,
// standard output on a pipe, standard error inherited or into a file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace davu::teste {

// Extra environment of a run: a value sets the variable, nullopt removes it.
using Ambiente = std::map<std::string, std::optional<std::string>>;

// The test's environment without the system's own settings (so none leaks
// in from the shell that runs the tests), then `extra`.
inline std::vector<std::string> montar_ambiente(const Ambiente& extra) {
    std::map<std::string, std::string> ambiente;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        const size_t igual = s.find('=');
        if (igual != std::string::npos) ambiente[s.substr(0, igual)] = s.substr(igual + 1);
    }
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

class Processo {
public:
    // `saida_erro`: the file that receives standard error (appended), or the
    // test's own standard error when empty. `pasta`: the working folder, or
    // the test's when empty.
    Processo(const std::vector<std::string>& argv, const Ambiente& env,
             const std::filesystem::path& saida_erro = {}, const std::filesystem::path& pasta = {}) {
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
    }
    // Kills the whole group: helper processes go with the program.
    ~Processo() {
        matar();
        if (saida_ >= 0) ::close(saida_);
    }
    Processo(const Processo&) = delete;
    Processo& operator=(const Processo&) = delete;

    // The next line of standard output (without its line end); nullopt on
    // end of output or time-out.
    std::optional<std::string> linha(std::chrono::milliseconds limite = std::chrono::seconds(20)) {
        const auto fim = std::chrono::steady_clock::now() + limite;
        for (;;) {
            const size_t nl = pendente_.find('\n');
            if (nl != std::string::npos) {
                std::string l = pendente_.substr(0, nl);
                pendente_.erase(0, nl + 1);
                return l;
            }
            const auto resta =
                std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
            if (resta.count() <= 0) return std::nullopt;
            pollfd p{saida_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(saida_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            pendente_.append(buf, static_cast<size_t>(n));
        }
    }

    // The exit status once the process ended within `limite` (128 + the
    // signal for a killed one); nullopt otherwise.
    std::optional<int> esperar(std::chrono::milliseconds limite = std::chrono::seconds(20)) {
        if (status_) return status_;
        if (pid_ < 0) return std::nullopt;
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
    }

    bool vivo() { return !esperar(std::chrono::milliseconds(0)); }

    void matar() {
        if (pid_ < 0) return;
        ::kill(-pid_, SIGKILL);
        if (!status_) esperar(std::chrono::seconds(10));
    }

    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int saida_ = -1;
    std::string pendente_;
    std::optional<int> status_;
};

}  // namespace davu::teste
