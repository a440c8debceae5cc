#include "apoio_agente.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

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

fs::path programa_agente() { return fs::path(DAVU_DIR_BUILD) / "agente" / "davu_desktop"; }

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
    for (const std::string& l : linhas(ler(data / "agente.log"))) {
        std::smatch m;
        if (std::regex_match(l, m, CARIMBO))
            r.push_back(m[1]);
        else
            r.push_back("<sem carimbo> " + l);
    }
    return r;
}

ServidorX::ServidorX() {
    int tubo[2];
    if (::pipe(tubo) != 0) return;
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, tubo[1], 3);
    posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                     "1600x1200x24"};
    std::vector<char*> args;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    const int r = posix_spawn(&pid_, args[0], &acoes, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    ::close(tubo[1]);
    if (r != 0) {
        pid_ = -1;
        ::close(tubo[0]);
        return;
    }
    std::string numero;
    pollfd p{tubo[0], POLLIN, 0};
    while (::poll(&p, 1, 20000) > 0) {
        char c;
        if (::read(tubo[0], &c, 1) != 1 || c == '\n') break;
        numero += c;
    }
    ::close(tubo[0]);
    if (!numero.empty()) display_ = ":" + numero;
}

ServidorX::~ServidorX() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
}

Ambiente ambiente_agente(const fs::path& data, int porta_http, int porta_hub) {
    Ambiente a;
    a["DAVU_DATA"] = data.string();
    a["DAVU_HTTP_PORTA"] = std::to_string(porta_http);
    a["DAVU_HUB_PORTA"] = std::to_string(porta_hub);
    // Chromium refuses its sandbox as root; the users never run as root.
    if (::geteuid() == 0) a["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
    return a;
}

}  // namespace davu::teste
