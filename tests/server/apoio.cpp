/*
 * Runs a private copy of davu_server and lets tests talk to it over loopback and measure it from
 * outside. Servidor chooses a port, passes it in the environment and returns once the program has
 * announced itself, so requests can follow at once. They go through libcurl with pedir, or as
 * exact bytes with bruto, whose answer analisar turns into the same Resposta that pedir fills.
 * Memory and thread counts come from the operating system by process id, with one implementation
 * for Windows and one for /proc.
 */
#include "apoio.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio.hpp>
#include <curl/curl.h>

#include "tests/apoio/soquete.h"

#ifdef _WIN32
#include <psapi.h>
#include <tlhelp32.h>
// Header names are compared without regard to case; Windows has the same function under another
// name.
#define strcasecmp _stricmp
#endif

namespace davu::teste {

// Binding to port 0 makes the system pick a free one. The acceptor closes on return, so another
// process may take the port before the server binds it; the Servidor constructor retries for that
// reason.
int porta_livre() {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

Servidor::Servidor(Ambiente env, const OpcoesServidor& op) {
    const fs::path exe = fs::path(DAVU_DIR_BUILD) / "server" / ("davu_server" DAVU_EXE);
    fs::copy_file(exe, pasta() / ("davu_server" DAVU_EXE));
    std::vector<std::string> argv;
    // Soft and hard limits get the same number, so 64 gives "--nofile=64:64" and the server can't
    // raise its own limit. The "--" ends prlimit's options. prlimit then replaces itself with the
    // server, so pid() is still the server's.
    if (op.limite_descritores > 0) {
        const std::string n = std::to_string(op.limite_descritores);
        argv = {PRLIMIT, "--nofile=" + n + ":" + n, "--"};
    }
    argv.push_back(texto_caminho(pasta() / ("davu_server" DAVU_EXE)));
    // Five attempts, each on a new port. An attempt succeeds when the line read within ten seconds
    // contains the announcement; no line counts as empty text and fails.
    for (int tentativa = 0; tentativa < 5; ++tentativa) {
        porta_ = porta_livre();
        env["DAVU_PORTA"] = std::to_string(porta_);
        proc_.emplace(argv, env, op.saida_erro);
        if (proc_->linha(std::chrono::seconds(10)).value_or("").find("davu_server em") != std::string::npos) return;
        proc_.reset();
    }
    throw std::runtime_error("davu_server não iniciou");
}

// The target is appended as it is, so it must bring its own leading slash.
std::string Servidor::url(const std::string& alvo) const {
    return "http://127.0.0.1:" + std::to_string(porta_) + alvo;
}

// Returns the first match, while nullopt keeps a missing header apart from an empty one. For
// "Content-Length: 12\r\n", getline leaves the "\r", which is removed first, and the blanks before
// the value go next, giving "12".
std::optional<std::string> Resposta::cabecalho(const std::string& nome) const {
    std::istringstream in(cabecalhos);
    std::string linha;
    while (std::getline(in, linha)) {
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        // Only the first colon splits, so a value that holds colons, such as a URL, stays whole.
        const size_t d = linha.find(':');
        if (d == std::string::npos) continue;
        if (strcasecmp(linha.substr(0, d).c_str(), nome.c_str()) == 0) {
            std::string v = linha.substr(d + 1);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            return v;
        }
    }
    return std::nullopt;
}

// Shows repeated headers, which cabecalho would hide by stopping at the first.
int Resposta::contar(const std::string& nome) const {
    std::istringstream in(cabecalhos);
    std::string linha;
    int n = 0;
    while (std::getline(in, linha)) {
        const size_t d = linha.find(':');
        if (d != std::string::npos && strcasecmp(linha.substr(0, d).c_str(), nome.c_str()) == 0) ++n;
    }
    return n;
}

namespace {

// libcurl may deliver the body in many pieces, without a final zero. Returning anything but the
// full size makes it abort the transfer.
size_t juntar_corpo(char* p, size_t t, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, t * n);
    return t * n;
}

// Called by libcurl once per header line. A status line clears what came before, so after "100
// Continue" and then "200 OK" only the headers of the 200 remain.
size_t juntar_cabecalho(char* p, size_t t, size_t n, void* u) {
    auto* r = static_cast<Resposta*>(u);
    const std::string linha(p, t * n);
    if (linha.rfind("HTTP/", 0) == 0) {  // a new block (after a 100 Continue, say)
        r->linha = linha.substr(0, linha.find_last_not_of("\r\n") + 1);
        r->cabecalhos.clear();
    } else {
        r->cabecalhos += linha;
    }
    return t * n;
}

}  // namespace

// A failed transfer does not throw: status stays 0 and erro has the text. The callbacks write
// straight into r, which must outlive the transfer.
Resposta pedir(const std::string& metodo, const std::string& url, const Opcoes& op) {
    Resposta r;
    CURL* c = curl_easy_init();
    curl_slist* lista = nullptr;
    for (const auto& h : op.cabecalhos) lista = curl_slist_append(lista, h.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Without this libcurl would resolve "/../" and "/./" itself and the server would never see
    // such paths.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its timeouts, which matters in a program with threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, op.espera_ms);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, lista);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, juntar_corpo);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.corpo);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, juntar_cabecalho);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
    // NOBODY also tells libcurl not to wait for a body; changing just the method's name would
    // leave it waiting for the announced length.
    if (metodo == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (metodo == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        const std::string& corpo = op.corpo ? *op.corpo : std::string();
        // The size goes first because COPYPOSTFIELDS copies that many bytes; without it the body
        // would end at its first zero byte.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, corpo.c_str());
    } else if (metodo != "GET") {
        // Changes the method's name only: a body given in op is not sent here.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, metodo.c_str());
    }
    const CURLcode rc = curl_easy_perform(c);
    // An HTTP error such as 404 is still a completed transfer and gets its status; erro is for
    // failures such as a refused connection or a timeout.
    if (rc == CURLE_OK) {
        long s = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &s);
        r.status = static_cast<int>(s);
    } else {
        r.erro = curl_easy_strerror(rc);
    }
    curl_slist_free_all(lista);
    curl_easy_cleanup(c);
    return r;
}

// Closing just the sending side tells the server that the request is over while its answer can
// still be read. The shutdown error is ignored, as the server may have closed already; a failed
// connect or write throws.
std::string bruto(int porta, const std::string& pedido) {
    namespace asio = boost::asio;
    asio::io_context ioc;
    asio::ip::tcp::socket s(ioc);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(porta)});
    asio::write(s, asio::buffer(pedido));
    boost::system::error_code e0;
    s.shutdown(asio::ip::tcp::socket::shutdown_send, e0);
    return ler_ate_o_fim(s);
}

#ifdef _WIN32
// The working set is Windows' resident memory.
namespace {

PROCESS_MEMORY_COUNTERS contadores(int pid) {
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    if (HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid))) {
        // A failed query zeroes the whole structure, cb included, and the callers turn a zero cb
        // into -1.
        if (!GetProcessMemoryInfo(h, &c, sizeof c)) c = PROCESS_MEMORY_COUNTERS{};
        CloseHandle(h);
    }
    return c;
}

}  // namespace

int64_t memoria_residente(int pid) {
    const auto c = contadores(pid);
    return c.cb ? static_cast<int64_t>(c.WorkingSetSize) : -1;
}
int64_t memoria_pico(int pid) {
    const auto c = contadores(pid);
    return c.cb ? static_cast<int64_t>(c.PeakWorkingSetSize) : -1;
}
int64_t threads_do_processo(int pid) {
    // This snapshot covers the threads of the whole system whatever process id it is given, so the
    // loop must filter by owner.
    const HANDLE foto = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (foto == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 t{};
    // Thread32First fails unless the size is filled in beforehand.
    t.dwSize = sizeof t;
    int64_t n = 0;
    for (BOOL ok = Thread32First(foto, &t); ok; ok = Thread32Next(foto, &t))
        if (t.th32OwnerProcessID == static_cast<DWORD>(pid)) ++n;
    CloseHandle(foto);
    return n;
}
#else
namespace {

// The field name must include its colon, since it is matched as a prefix and the number is read
// right after it. stoll skips the blanks and stops at the unit: "VmRSS:   2048 kB" gives 2048.
int64_t campo_status(int pid, const std::string& campo) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string linha;
    while (std::getline(in, linha))
        if (linha.rfind(campo, 0) == 0) return std::stoll(linha.substr(campo.size()));
    return -1;
}

}  // namespace

// The kernel reports this in units of 1024 bytes, so 2048 becomes 2097152.
int64_t memoria_residente(int pid) { return campo_status(pid, "VmRSS:") * 1024; }
int64_t memoria_pico(int pid) { return campo_status(pid, "VmHWM:") * 1024; }
int64_t threads_do_processo(int pid) { return campo_status(pid, "Threads:"); }
// Counts one entry per open descriptor. The error code replaces exceptions, so a process that ends
// during the count just stops the loop.
int64_t descritores_do_processo(int pid) {
    std::error_code ec;
    int64_t n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), fim; !ec && it != fim; it.increment(ec))
        ++n;
    return n;
}
#endif

// An answer without a complete header block gives an empty Resposta with status 0. Only the first
// block is parsed, and the body stays as sent, with any chunk framing.
Resposta analisar(const std::string& b) {
    Resposta r;
    const size_t fim_linha = b.find("\r\n");
    const size_t fim_cab = b.find("\r\n\r\n");
    if (fim_linha == std::string::npos || fim_cab == std::string::npos) return r;
    r.linha = b.substr(0, fim_linha);
    // The +2 keeps the last header's line ending. In "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" the marks
    // are 15 and 21, so six characters from 17 give "A: b\r\n" and the body starts at 25. With no
    // headers both marks coincide and the block is empty.
    r.cabecalhos = b.substr(fim_linha + 2, fim_cab + 2 - (fim_linha + 2));
    r.corpo = b.substr(fim_cab + 4);
    // "HTTP/1.1 " takes nine characters, so the code is at 9 to 11; a shorter line leaves status
    // 0.
    if (r.linha.size() >= 12) r.status = std::stoi(r.linha.substr(9, 3));
    return r;
}

}  // namespace davu::teste
