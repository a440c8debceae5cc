#include "apoio_agente.h"
#include "tests/apoio/plataforma.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <X11/Xlib.h>

extern char** environ;
#endif

namespace davu::teste {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

std::vector<std::string> linhas(const std::string& texto) {
    std::vector<std::string> r;
    std::string atual;
    for (char c : texto) {
        if (c == '\n') {
            r.push_back(atual);
            atual.clear();
        } else {
            atual += c;
        }
    }
    if (!atual.empty()) r.push_back(atual);
    return r;
}

fs::path copiar_programa(const fs::path& origem, const fs::path& pasta) {
    fs::create_directories(pasta);
    const fs::path destino = pasta / origem.filename();
    fs::copy_file(origem, destino, fs::copy_options::overwrite_existing);
    return destino;
}

fs::path programa_agente() { return fs::path(DAVU_DIR_BUILD) / "agente" / ("davu_desktop" DAVU_EXE); }

int porta_livre_teste() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

RespostaHttp obter(int porta, const std::string& alvo) {
    RespostaHttp r;
    try {
        asio::io_context io;
        beast::tcp_stream s(io);
        s.expires_after(20s);
        s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(porta)));
        http::request<http::empty_body> pedido(http::verb::get, alvo, 11);
        pedido.set(http::field::host, "127.0.0.1:" + std::to_string(porta));
        http::write(s, pedido);
        beast::flat_buffer buf;
        http::response<http::string_body> resposta;
        http::read(s, buf, resposta);
        r.status = static_cast<int>(resposta.result_int());
        r.corpo = resposta.body();
    } catch (const std::exception&) {
    }
    return r;
}

bool esperar_ate(const std::function<bool()>& condicao, std::chrono::milliseconds limite) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    for (;;) {
        if (condicao()) return true;
        if (std::chrono::steady_clock::now() >= fim) return false;
        std::this_thread::sleep_for(50ms);
    }
}

std::vector<std::string> mensagens_log(const fs::path& data) {
    static const std::regex CARIMBO(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$)");
    std::vector<std::string> r;
    for (const std::string& l : linhas(sem_cr(ler(data / "agente.log")))) {
        std::smatch m;
        if (std::regex_match(l, m, CARIMBO))
            r.push_back(m[1]);
        else
            r.push_back("<sem carimbo> " + l);
    }
    return r;
}

#ifndef _WIN32  // the desktop of the GUI runs is an X server's
namespace {

// A program with its output and errors appended to `saida`; the pid.
int lancar(const std::vector<std::string>& argv, const Ambiente& env, const fs::path& saida) {
    const VetorC envp(montar_ambiente(env)), args(argv);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&acoes, 1, 2);
    int pid = -1;
    const int r = posix_spawnp(&pid, args.data()[0], &acoes, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&acoes);
    if (r != 0) throw std::runtime_error(argv[0] + ": " + std::strerror(r));
    return pid;
}

void terminar(int& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int st = 0;
    for (int i = 0; i < 100 && ::waitpid(pid, &st, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
    if (::waitpid(pid, &st, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
    }
    pid = -1;
}

// Whether the X selection `nome` has an owner (the window manager takes
// "WM_S0", the tray host "_NET_SYSTEM_TRAY_S0"), checked until `limite`.
bool selecao_tem_dono(const std::string& display, const char* nome, std::chrono::milliseconds limite) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    const Atom atomo = XInternAtom(x, nome, False);
    const bool ok = esperar_ate([&] { return XGetSelectionOwner(x, atomo) != None; }, limite);
    XCloseDisplay(x);
    return ok;
}

}  // namespace

Mesa::Mesa(const fs::path& pasta) : pasta_(pasta) {
    fs::create_directories(pasta_);
    const fs::path log = pasta_ / "mesa.txt";
    auto falhar = [&](const std::string& o_que) {
        parar();
        throw std::runtime_error(o_que + "\n" + ler(log));
    };

    int tubo[2];
    if (::pipe(tubo) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, tubo[1], 3);
    posix_spawn_file_actions_addopen(&acoes, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&acoes, 1, 2);
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                     "1600x1200x24"};
    std::vector<char*> args;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    const int r = posix_spawn(&xvfb_, args[0], &acoes, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    ::close(tubo[1]);
    if (r != 0) {
        ::close(tubo[0]);
        xvfb_ = -1;
        throw std::runtime_error(std::string("Xvfb: ") + std::strerror(r));
    }
    std::string numero;
    pollfd p{tubo[0], POLLIN, 0};
    while (::poll(&p, 1, 20000) > 0) {
        char c;
        if (::read(tubo[0], &c, 1) != 1 || c == '\n') break;
        numero += c;
    }
    ::close(tubo[0]);
    if (numero.empty()) falhar("Xvfb did not report its display within 20 s");
    display_ = ":" + numero;

    // Both read their settings from a home of their own.
    Ambiente env;
    env["DISPLAY"] = display_;
    env["HOME"] = pasta_.string();
    env["XDG_CONFIG_HOME"] = (pasta_ / "config").string();
    janelas_ = lancar({"openbox", "--sm-disable"}, env, log);
    if (!selecao_tem_dono(display_, "WM_S0", 20s)) falhar("openbox did not take the display within 20 s");
    bandeja_ = lancar({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32",
                       "--SetDockType", "true", "--transparent", "false"},
                      env, log);
    if (!selecao_tem_dono(display_, "_NET_SYSTEM_TRAY_S0", 20s)) falhar("trayer did not take the tray within 20 s");
}

Mesa::~Mesa() { parar(); }

void Mesa::parar() {
    terminar(bandeja_);
    terminar(janelas_);
    terminar(xvfb_);
}
#endif

Ambiente ambiente_agente(const fs::path& data, int porta_http, int porta_hub) {
    Ambiente a;
    a["DAVU_DATA"] = data.string();
    a["DAVU_HTTP_PORTA"] = std::to_string(porta_http);
    a["DAVU_HUB_PORTA"] = std::to_string(porta_hub);
    // Chromium refuses its sandbox as root; the users never run as root.
#ifndef _WIN32
    if (::geteuid() == 0) a["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
#endif
    return a;
}

}  // namespace davu::teste
