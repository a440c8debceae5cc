/*
 * Gives the agent's tests what they need around the program: copies of its files, unused ports, an
 * environment, a plain HTTP GET, its log, and on POSIX a private X desktop. Mesa starts an X
 * server, then a window manager, then a tray host, waiting for each to be ready before it goes on,
 * and stops them in the reverse order. The window and pixel functions take a display name and open
 * a connection of their own per call, so they share no X state but the process-wide error handler.
 * Where the tests run as root, helpers hand the program and its folder to an ordinary user.
 */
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
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;
#endif

namespace davu::teste {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// A newline ends a line rather than separating two: "a\n" gives one line and "a\n\nb" gives "a",
// "" and "b". Text after the last newline still counts as a line.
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

// Overwriting lets a folder be used again: it gets the current build, not the copy of an earlier
// run.
fs::path copiar_programa(const fs::path& origem, const fs::path& pasta) {
    fs::create_directories(pasta);
    const fs::path destino = pasta / origem.filename();
    fs::copy_file(origem, destino, fs::copy_options::overwrite_existing);
    return destino;
}

fs::path programa_agente() { return fs::path(DAVU_DIR_BUILD) / "agente" / ("davu_desktop" DAVU_EXE); }

void copiar_paginas(const fs::path& pasta) {
    fs::create_directories(pasta);
    for (const char* p : {"index.html", "operador.html"})
        fs::copy_file(programa_agente().parent_path() / p, pasta / p, fs::copy_options::overwrite_existing);
}

// Drawn below the system's range of ports for outgoing connections: a port
// the system picked (port 0) could be handed to a client connection, of the
// flood tests running alongside say, between this pick and the agent's bind.
int porta_livre_teste() {
    static std::mt19937 sorteio(std::random_device{}());
    static std::set<int> dadas;  // never the same port twice in one process
    int alto = 32767;  // Windows hands out 49152 and up
#ifdef __linux__
    std::ifstream faixa("/proc/sys/net/ipv4/ip_local_port_range");
    int de = 0, ate = 0;
    // A system range of 32768 to 60999 gives alto = 32767. A range that starts at 11024 or lower
    // would leave too few ports above 10000 to draw from, so the default stays.
    if (faixa >> de >> ate && de > 11024) alto = de - 1;
#endif
    std::uniform_int_distribution<int> porta(10000, alto);
    asio::io_context io;
    for (int i = 0; i < 1000; ++i) {
        const int p = porta(sorteio);
        // A port already drawn uses up one of the 1000 tries, whether or not its bind had worked.
        if (!dadas.insert(p).second) continue;
        boost::system::error_code ec;
        tcp::acceptor a(io);
        a.open(tcp::v4(), ec);
        if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
        // The bind is the test that nobody holds the port. The acceptor closes when it goes out of
        // scope, which frees the port for the agent; until then another process could still take
        // it.
        if (!ec) a.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(p)), ec);
        if (!ec) return p;
    }
    // The last resort once every try has failed: the system's own choice, with the risk told
    // above. This constructor throws if even that bind fails.
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// Failures do not reach the caller: a refused connection or a broken answer returns r as it was
// constructed, since status and body are set after the whole response is read. A test can thus
// call this repeatedly while the agent starts.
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

std::vector<std::string> mensagens_log(const fs::path& data) {
    // Takes the date and time off, so that tests compare messages alone: "2024-01-02 03:04:05
    // pronto" gives "pronto". A line without the stamp is kept and marked, so it shows up in a
    // comparison instead of vanishing.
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

#ifndef _WIN32  // the desktop of the GUI runs is an X server's, and its users POSIX's
namespace {

// A program with its output and errors appended to `saida`; the pid.
int lancar(const std::vector<std::string>& argv, const Ambiente& env, const fs::path& saida) {
    // Both arrays must live until the spawn call has returned, as it reads the pointers they hold.
    const VetorC envp(montar_ambiente(env)), args(argv);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    // The actions run in this order in the child: descriptor 1 must be open on the file before 2
    // is made a copy of it. Appending lets several programs share one log without overwriting each
    // other.
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&acoes, 1, 2);
    int pid = -1;
    const int r = posix_spawnp(&pid, args.data()[0], &acoes, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&acoes);
    // The spawn functions return the error number instead of setting errno, hence strerror(r).
    if (r != 0) throw std::runtime_error(argv[0] + ": " + std::strerror(r));
    return pid;
}

// Asks with SIGTERM, waits about 2 s (100 looks, 20 ms apart), then kills. The guard matters: kill
// with -1 would signal every process the user may signal. Leaving -1 behind makes a second call do
// nothing.
void terminar(int& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int st = 0;
    for (int i = 0; i < 100 && ::waitpid(pid, &st, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
    // Zero means the child is still running. If the loop has already reaped it, waitpid gives -1
    // here and no signal goes to a pid that is no longer ours.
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
    // False creates the atom if it does not exist yet, so the wait can begin before the awaited
    // program has named it.
    const Atom atomo = XInternAtom(x, nome, False);
    const bool ok = esperar_ate([&] { return XGetSelectionOwner(x, atomo) != None; }, limite);
    XCloseDisplay(x);
    return ok;
}

}  // namespace

Mesa::Mesa(const fs::path& pasta, const std::string& tela) : pasta_(pasta) {
    fs::create_directories(pasta_);
    const fs::path log = pasta_ / "mesa.txt";
    // A constructor that throws gets no destructor call, so what has been started must be stopped
    // here. The log is added to the message because it holds the programs' own errors.
    auto falhar = [&](const std::string& o_que) {
        parar();
        throw std::runtime_error(o_que + "\n" + ler(log));
    };

    // With "-displayfd" the server picks a free display itself and writes its number to the given
    // descriptor, so desktops running side by side need not agree on numbers. The pipe's write end
    // becomes the child's descriptor 3.
    int tubo[2];
    if (::pipe(tubo) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, tubo[1], 3);
    posix_spawn_file_actions_addopen(&acoes, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&acoes, 1, 2);
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                     tela + "x24"};
    // These pointers go into the strings of argv, which must not change until the spawn is done.
    std::vector<char*> args;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    const int r = posix_spawn(&xvfb_, args[0], &acoes, nullptr, args.data(), environ);
    // The parent's write end is closed next. Were it left open, a server that died early would not
    // show as end of file, and the read below would wait out its time.
    posix_spawn_file_actions_destroy(&acoes);
    ::close(tubo[1]);
    if (r != 0) {
        ::close(tubo[0]);
        // The pid is not to be relied on after a failed spawn; -1 keeps parar() from signalling
        // it.
        xvfb_ = -1;
        throw std::runtime_error(std::string("Xvfb: ") + std::strerror(r));
    }
    std::string numero;
    pollfd p{tubo[0], POLLIN, 0};
    // The 20 s count anew for each byte. Reading stops at the newline, at end of file or on a
    // timeout: "99\n" gives the display ":99", and a server that dies first leaves the number
    // empty.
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
    // The window manager comes before the tray host, and its selection is awaited: owning it is
    // the sign that it manages the display, which a running pid would not show.
    janelas_ = lancar({"openbox", "--sm-disable"}, env, log);
    if (!selecao_tem_dono(display_, "WM_S0", 20s)) falhar("openbox did not take the display within 20 s");
    bandeja_ = lancar({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32",
                       "--SetDockType", "true", "--transparent", "false"},
                      env, log);
    if (!selecao_tem_dono(display_, "_NET_SYSTEM_TRAY_S0", 20s)) falhar("trayer did not take the tray within 20 s");
}

Mesa::~Mesa() { parar(); }

// Clients go before the server they are connected to. Calling this again is harmless, since
// terminar leaves each pid at -1.
void Mesa::parar() {
    terminar(bandeja_);
    terminar(janelas_);
    terminar(xvfb_);
}

// The sign is written even before a negative offset: 800 by 600 at x = 10, y = -5 reads
// "800x600+10+-5".
std::string Retangulo::texto() const {
    return std::to_string(largura) + "x" + std::to_string(altura) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

namespace {

// A property of a window as bytes (items of `formato` bits, as Xlib hands them).
std::vector<unsigned char> propriedade(Display* x, Window w, const char* nome, Atom tipo, int& formato,
                                       unsigned long& itens) {
    Atom real = None;
    unsigned long resta = 0;
    unsigned char* dados = nullptr;
    itens = 0;
    formato = 0;
    // The length is counted in units of 4 bytes, so at most 256 KiB are read and a longer property
    // is cut. A property that is missing or of another type gives an empty result with itens at 0.
    if (XGetWindowProperty(x, w, XInternAtom(x, nome, False), 0, 1 << 16, False, tipo, &real, &formato, &itens,
                           &resta, &dados) != Success || !dados)
        return {};
    // Xlib hands 32-bit items as longs.
    const size_t tam = formato == 32 ? sizeof(long) : static_cast<size_t>(formato / 8);
    // With 8-byte longs, three 32-bit items fill 24 bytes here, so callers read the result as
    // longs. The copy lets Xlib's buffer be freed at once.
    std::vector<unsigned char> r(dados, dados + itens * tam);
    XFree(dados);
    return r;
}

std::string titulo_de(Display* x, Window w) {
    int formato = 0;
    unsigned long itens = 0;
    // The UTF-8 title is preferred; the older WM_NAME is the fallback for windows that set no
    // other. With neither, the title is empty.
    const auto utf8 = propriedade(x, w, "_NET_WM_NAME", XInternAtom(x, "UTF8_STRING", False), formato, itens);
    if (!utf8.empty()) return std::string(utf8.begin(), utf8.end());
    char* nome = nullptr;
    if (!XFetchName(x, w, &nome) || !nome) return {};
    std::string r = nome;
    XFree(nome);
    return r;
}

}  // namespace

namespace {

// A window can go away between two requests about it: its X error ends that
// look, not the test program (Xlib's own handler exits the process).
int erro_x_ignorado(Display*, XErrorEvent*) { return 0; }

Display* abrir_x(const std::string& display) {
    static std::once_flag uma_vez;
    // The handler belongs to the whole process, not to one connection, so setting it once is
    // enough. The caller closes the display returned, which is null when it cannot be opened.
    std::call_once(uma_vez, [] { XSetErrorHandler(erro_x_ignorado); });
    return XOpenDisplay(display.c_str());
}

}  // namespace

std::vector<JanelaX> janelas_da_mesa(const std::string& display) {
    std::vector<JanelaX> r;
    Display* x = abrir_x(display);
    if (!x) return r;
    const Window raiz = DefaultRootWindow(x);
    int formato = 0;
    unsigned long itens = 0;
    // The window manager keeps this list on the root window, so windows it does not manage are
    // absent, and without a window manager the result is empty.
    const auto lista = propriedade(x, raiz, "_NET_CLIENT_LIST", XA_WINDOW, formato, itens);
    for (unsigned long i = 0; i < itens; ++i) {
        const Window w = reinterpret_cast<const unsigned long*>(lista.data())[i];
        XWindowAttributes a{};
        // The call returns 0 for a window that has gone since the list was read; such windows are
        // skipped, as are those not visible, minimised ones for example.
        if (!XGetWindowAttributes(x, w, &a) || a.map_state != IsViewable) continue;
        JanelaX j;
        j.id = w;
        j.titulo = titulo_de(x, w);
        XClassHint classe{};
        if (XGetClassHint(x, w, &classe)) {
            if (classe.res_class) j.classe = classe.res_class;
            XFree(classe.res_name);
            XFree(classe.res_class);
        }
        int rx = 0, ry = 0;
        Window filho = None;
        // The attributes give a position relative to the parent, which is the manager's frame once
        // it has wrapped the window. Translating the corner to the root gives the place on the
        // screen.
        XTranslateCoordinates(x, w, raiz, 0, 0, &rx, &ry, &filho);
        // left, right, top, bottom
        long borda[4] = {0, 0, 0, 0};
        unsigned long n = 0;
        const auto ext = propriedade(x, w, "_NET_FRAME_EXTENTS", XA_CARDINAL, formato, n);
        for (unsigned long k = 0; k < n && k < 4; ++k) borda[k] = reinterpret_cast<const long*>(ext.data())[k];
        // Grows the client area by its borders: a client of 400x300 at 105,130 with borders 5, 5,
        // 30, 5 has the frame 410x335+100+100. A window without the property keeps zero borders.
        j.quadro = {rx - static_cast<int>(borda[0]), ry - static_cast<int>(borda[2]),
                    a.width + static_cast<int>(borda[0] + borda[1]), a.height + static_cast<int>(borda[2] + borda[3])};
        r.push_back(j);
    }
    XCloseDisplay(x);
    return r;
}

std::vector<uint32_t> capturar(const std::string& display, const Retangulo& r) {
    std::vector<uint32_t> px;
    Display* x = abrir_x(display);
    if (!x) return px;
    // Only what lies on the screen: a window may reach past its edges.
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    // XGetImage fails for a rectangle that leaves the screen. With x = -20 and a width of 100,
    // columns 0 to 79 are read, so the result can hold fewer pixels than r has; entirely outside,
    // it is empty.
    const int x1 = std::min(r.x + r.largura, DisplayWidth(x, DefaultScreen(x)));
    const int y1 = std::min(r.y + r.altura, DisplayHeight(x, DefaultScreen(x)));
    XImage* img = x1 > x0 && y1 > y0 ? XGetImage(x, DefaultRootWindow(x), x0, y0, static_cast<unsigned>(x1 - x0),
                                                 static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap)
                                     : nullptr;
    if (img) {
        px.reserve(static_cast<size_t>(x1 - x0) * static_cast<size_t>(y1 - y0));
        // Pixels go row by row from the top left. The mask keeps the low 24 bits, the colour on
        // the 24-bit screen that Mesa asks for.
        for (int y = 0; y < y1 - y0; ++y)
            for (int i = 0; i < x1 - x0; ++i) px.push_back(static_cast<uint32_t>(XGetPixel(img, i, y) & 0xffffff));
        XDestroyImage(img);
    }
    XCloseDisplay(x);
    return px;
}

size_t contar_cor(const std::vector<uint32_t>& px, uint32_t cor, int tolerancia) {
    size_t n = 0;
    for (uint32_t p : px) {
        bool perto = true;
        // Each channel must be within the tolerance by itself. For 0x102030 and a tolerance of 2,
        // 0x12201e counts (2, 0 and 2 apart) and 0x132030 does not (3 apart in the first).
        for (int desloc : {16, 8, 0})
            perto = perto && std::abs(static_cast<int>((p >> desloc) & 0xff) - static_cast<int>((cor >> desloc) & 0xff)) <=
                                 tolerancia;
        n += perto;
    }
    return n;
}

namespace {
constexpr int USUARIO_COMUM = 65534;  // nobody
}

std::vector<std::string> como_usuario_comum(const std::vector<std::string>& argv) {
    // Without root there is no user to change to, and the command stays as it is. Otherwise
    // setpriv drops user, group and extra groups, then replaces itself with the program, so the
    // pid stays the same; "--" keeps the program's options from being read as setpriv's.
    if (::geteuid() != 0) return argv;
    std::vector<std::string> r = {"/usr/bin/setpriv", "--reuid=" + std::to_string(USUARIO_COMUM),
                                  "--regid=" + std::to_string(USUARIO_COMUM), "--clear-groups", "--"};
    r.insert(r.end(), argv.begin(), argv.end());
    return r;
}

void dar_ao_usuario_comum(const fs::path& pasta) {
    fs::create_directories(pasta);
    // Changes the owner of the folder itself, not of anything already in it, so it is best called
    // before files are put there.
    if (::geteuid() == 0 && ::chown(pasta.c_str(), USUARIO_COMUM, USUARIO_COMUM) != 0)
        throw std::runtime_error("chown " + pasta.string() + ": " + std::strerror(errno));
}

#endif

// Sets no DISPLAY: a test that wants the agent on a Mesa must add that itself.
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
