// POST "/api/validador" against the validator's command line on the same box,
// over a generated base of 10 markets x 3 million ticks (the base of
// bench_simulacao). The box: a pattern bot of two digit rows (EVEN on OOO,
// OVER 3 on DDUU), MARTINGALE 0.35 x 2, barrier 2, all ten markets. In one run:
//  - the decoding of the ten files (zstd decompression and delta decoding into
//    arrays reused from file to file), the baseline of the back-test;
//  - the command line's back-test of the box (a process per run; without and
//    with --csv), its time and peak resident memory, and the peak of the
//    hunter bot (two CALL/PUT rows with the hunter flag) on the same box;
//  - davu_server (a process of its own): one analysis of the box and the
//    barrier search with "maxLoss" 3, against the back-test; the peak resident
//    memory of one analysis against the back-test's; the store's bytes per
//    recorded entry, as the server's resident growth over 5 more analyses.
// Medians of the runs (3 by default).
//
//   bench_validador [ticks_per_market] [folder] [runs]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "bench/apoio.h"
#include "comum/json.h"
#include "validador/backtest/tabelas.h"
#include "validador/compactar_base.h"

extern char** environ;

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace davu;
using davu::bench::agora;

namespace {

[[noreturn]] void falhar(const std::string& m) {
    std::fprintf(stderr, "bench_validador: %s\n", m.c_str());
    std::exit(2);
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using bench::linha;

Json bot_padroes() {
    return {{"id", "p2"},
            {"name", "padrões2"},
            {"rows", Json::array({linha("EVEN", "0", 1, false, "OOO"), linha("OVER", "3", 1, false, "DDUU")})}};
}

Json bot_hunter() {
    return {{"id", "h"},
            {"name", "hunter"},
            {"rows", Json::array({linha("CALL", "0", 5, true, "DDD"), linha("PUT", "0", 5, true, "UUU")})}};
}

Json caixa(const std::string& nome, const std::string& bot) {
    Json mercados = Json::array();
    for (std::string_view s : MERCADOS) mercados.push_back(std::string(s));
    return {{"nome", nome},
            {"botId", bot},
            {"mercados", mercados},
            {"barreira", 2},
            {"gestao", {{"modo", "MARTINGALE"}, {"stake", 0.35}, {"fator", 2.0}}}};
}

// ---- processes ----

struct Filho {
    double segundos = 0;
    double pico = 0;  // peak resident set, bytes (the whole process)
    std::string saida;
};

// Starts args[0] with its standard output into a pipe; returns the pid and
// sets `saida` to the pipe's reading end.
pid_t iniciar(std::vector<std::string> args, char** envp, int& saida) {
    int canal[2];
    if (pipe(canal) != 0) falhar("pipe");
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, canal[1], 1);
    posix_spawn_file_actions_addclose(&acoes, canal[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0].c_str(), &acoes, nullptr, argv.data(), envp) != 0) falhar("não executou " + args[0]);
    posix_spawn_file_actions_destroy(&acoes);
    close(canal[1]);
    saida = canal[0];
    return pid;
}

Filho executar(const std::vector<std::string>& args) {
    int canal[2];
    const double t0 = agora();
    const pid_t pid = iniciar(args, environ, canal[0]);
    Filho f;
    char buf[4096];
    for (ssize_t k; (k = read(canal[0], buf, sizeof buf)) > 0;) f.saida.append(buf, static_cast<size_t>(k));
    close(canal[0]);
    int st = 0;
    rusage u{};
    wait4(pid, &st, 0, &u);
    f.segundos = agora() - t0;
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) falhar(args[0] + " falhou: " + f.saida);
    f.pico = static_cast<double>(u.ru_maxrss) * 1024.0;
    return f;
}

// davu_server on a port the system assigns.
class Servidor {
public:
    Servidor(const std::string& exe, const std::string& base, const std::string& dados) {
        int canal[2];
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("DAVU_", 0) != 0) env.push_back(v);
        }
        env.push_back("DAVU_BASE=" + base);
        env.push_back("DAVU_DADOS=" + dados);
        env.push_back("DAVU_PORTA=0");
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        pid_ = iniciar({exe}, envp.data(), canal[0]);
        std::string linha;
        while (linha.find('\n') == std::string::npos) {
            pollfd pf{canal[0], POLLIN, 0};
            if (poll(&pf, 1, 20000) <= 0) break;
            char b[256];
            const ssize_t n = read(canal[0], b, sizeof b);
            if (n <= 0) break;
            linha.append(b, static_cast<size_t>(n));
        }
        close(canal[0]);
        const size_t p = linha.find("127.0.0.1:");
        if (p == std::string::npos) falhar("davu_server não iniciou: " + linha);
        porta_ = std::atoi(linha.c_str() + p + 10);
    }
    ~Servidor() {
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    int64_t residente() const { return bench::campo_status(std::to_string(pid_), "VmRSS:") * 1024; }
    int64_t pico() const { return bench::campo_status(std::to_string(pid_), "VmHWM:") * 1024; }
    void zerar_pico() const {
        std::ofstream f("/proc/" + std::to_string(pid_) + "/clear_refs");
        f << "5";
    }

    // One POST, read to the end (the server closes); the body of a 200 answer.
    std::string post(const std::string& alvo, const std::string& corpo) const {
        asio::io_context ioc;
        tcp::socket s(ioc);
        s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(porta_)});
        const std::string host = "127.0.0.1:" + std::to_string(porta_);
        const std::string pedido = "POST " + alvo + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                                   "\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(corpo.size()) + "\r\nConnection: close\r\n\r\n" + corpo;
        asio::write(s, asio::buffer(pedido));
        std::string r;
        boost::system::error_code ec;
        char buf[65536];
        while (!ec) {
            const size_t n = s.read_some(asio::buffer(buf), ec);
            r.append(buf, n);
        }
        if (r.compare(0, 13, "HTTP/1.0 200 ") != 0) falhar("resposta inesperada: " + r.substr(0, 300));
        const size_t c = r.find("\r\n\r\n");
        return c == std::string::npos ? std::string() : r.substr(c + 4);
    }

private:
    pid_t pid_ = -1;
    int porta_ = 0;
};

// The ten files decoded into arrays reused from file to file, best of 3; prints the seconds.
int decodificar(const std::string& pasta) {
    double seg = 1e300;
    LeitorDvt leitor;
    std::vector<int64_t> e, p;
    for (int rep = 0; rep < 3; ++rep) {
        const double t0 = agora();
        for (std::string_view s : MERCADOS) {
            leitor.abrir((fs::path(pasta) / (std::string(s) + ".dvt")).string());
            leitor.epochs(e);
            leitor.precos(p);
        }
        seg = std::min(seg, agora() - t0);
    }
    std::printf("%.6f\n", seg);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--decodificar") return decodificar(argv[2]);
    const int64_t n = argc > 1 ? std::atoll(argv[1]) : 3000000;
    const std::string pasta =
        argc > 2 ? argv[2] : (fs::temp_directory_path() / ("davu_bench_sim_" + std::to_string(n))).string();
    const int vezes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    fs::create_directories(pasta);
    uint32_t semente = 1;
    for (std::string_view s : MERCADOS) {
        const std::string sym(s);
        if (!fs::exists(fs::path(pasta) / (sym + ".dvt"))) bench::gerar_mercado(pasta, sym, n, semente);
        ++semente;
    }
    const fs::path trabalho = fs::temp_directory_path() / ("davu_bench_validador_" + std::to_string(getpid()));
    fs::create_directories(trabalho);
    const std::string exportacao = (trabalho / "exportacao.json").string();
    {
        const Json ex = {{"bots", Json::array({bot_padroes(), bot_hunter()})},
                         {"caixas", Json::array({caixa("bench", "p2"), caixa("bench hunter", "h")})}};
        std::ofstream(exportacao, std::ios::binary) << escrever_json(ex);
    }
    setenv("DAVU_BASE", pasta.c_str(), 1);

    // The baseline, in a process of its own (a child started by posix_spawn
    // shares this process's memory until it runs its program, and the kernel
    // then counts this process's peak as the child's): the ten files decoded.
    const double seg_decod = std::atof(executar({fs::read_symlink("/proc/self/exe").string(), "--decodificar", pasta}).saida.c_str());
    std::printf("base: %s, 10 mercados x %lld ticks; medianas de %d execuções\n", pasta.c_str(),
                static_cast<long long>(n), vezes);
    std::printf("decodificação dos 10 arquivos (zstd + deltas, arrays reusados), melhor de 3: %.3f s\n", seg_decod);

    // The command line.
    auto backtest = [&](const std::string& cx, bool csv) {
        std::vector<std::string> a = {DAVU_EXE_BACKTEST, exportacao, "--caixa", cx};
        if (csv) {
            a.push_back("--csv");
            a.push_back((trabalho / "entradas.csv").string());
        }
        return executar(a);
    };
    std::vector<double> t_bt, pico_bt, t_csv, pico_h;
    for (int i = 0; i < vezes; ++i) {
        const Filho f = backtest("bench", false);
        t_bt.push_back(f.segundos);
        pico_bt.push_back(f.pico);
        t_csv.push_back(backtest("bench", true).segundos);
        // Gone before its pages are written out, so that no run after it waits on the disk.
        fs::remove(trabalho / "entradas.csv");
        pico_h.push_back(backtest("bench hunter", false).pico);
    }
    fs::remove(trabalho / "entradas.csv");
    const double bt = mediana(t_bt), pbt = mediana(pico_bt);
    std::printf("linha de comando, back-test da caixa sem --csv: %.3f s (%.2fx a decodificação, alvo <= 3x)\n", bt,
                bt / seg_decod);
    std::printf("  pico residente %.1f MiB = %.1f B por tick do maior mercado (alvo <= 24); bot hunter %.1f MiB = "
                "%.1f B/tick\n",
                pbt / 1048576.0, pbt / static_cast<double>(n), mediana(pico_h) / 1048576.0,
                mediana(pico_h) / static_cast<double>(n));
    std::printf("  com --csv: %.3f s (%.2fx)\n", mediana(t_csv), mediana(t_csv) / bt);

    // The server.
    const std::string dados = (trabalho / "dados").string();
    Servidor srv(DAVU_EXE_SERVER, pasta, dados);
    const Json cfg = caixa("bench", "p2");
    const std::string analise = escrever_json(Json{{"bot", bot_padroes()}, {"cfg", cfg}});
    const std::string busca = escrever_json(Json{{"bot", bot_padroes()}, {"cfg", cfg}, {"maxLoss", 3}});

    int64_t n_entradas = 0;
    std::vector<double> t_an;
    double pico_an = 0, rss_antes = 0;
    for (int i = 0; i < vezes; ++i) {
        if (i == 0) {
            rss_antes = static_cast<double>(srv.residente());
            srv.zerar_pico();
        }
        const double t0 = agora();
        const Json r = ler_json(srv.post("/api/validador", analise));
        t_an.push_back(agora() - t0);
        if (i == 0) pico_an = static_cast<double>(srv.pico());
        n_entradas = r["resultados"][0]["n_entradas"].get<int64_t>();
    }
    // The store's growth over 5 more analyses (the store keeps 40).
    constexpr int MAIS = 5;
    const double rss0 = static_cast<double>(srv.residente());
    for (int i = 0; i < MAIS; ++i) (void)srv.post("/api/validador", analise);
    const double rss1 = static_cast<double>(srv.residente());
    const double por_entrada = (rss1 - rss0) / (MAIS * static_cast<double>(n_entradas));

    std::vector<double> t_bu;
    Json barreiras;
    for (int i = 0; i < vezes; ++i) {
        const double t0 = agora();
        const Json r = ler_json(srv.post("/api/validador", busca));
        t_bu.push_back(agora() - t0);
        barreiras = r["barreiras"];
    }
    const double an = mediana(t_an), bu = mediana(t_bu);
    std::printf("servidor, uma análise da caixa (%lld entradas): %.3f s (%.2fx o back-test, alvo <= 1.5x)\n",
                static_cast<long long>(n_entradas), an, an / bt);
    const int64_t b = barreiras.begin()->is_number_integer() ? barreiras.begin()->get<int64_t>() : -1;
    std::printf("servidor, busca com \"maxLoss\" 3 (barreira %s: %lld rodadas buscadas e a análise): %.3f s (%.2fx o "
                "back-test, alvo <= 4x)\n",
                escrever_json(*barreiras.begin()).c_str(), static_cast<long long>(b < 0 ? 41 : b + 1), bu, bu / bt);
    std::printf("guarda de análises: %.1f B por entrada registrada (crescimento residente em %d análises: %.1f MiB; "
                "alvo <= 48)\n",
                por_entrada, MAIS, (rss1 - rss0) / 1048576.0);
    const double parte = por_entrada * static_cast<double>(n_entradas);
    std::printf("pico residente de uma análise: %.1f MiB (residente antes %.1f MiB); menos a parte da guarda "
                "(%.1f MiB): %.2fx o pico do back-test (%.1f MiB; alvo <= 1.5x)\n",
                pico_an / 1048576.0, rss_antes / 1048576.0, parte / 1048576.0, (pico_an - parte) / pbt,
                pbt / 1048576.0);
    std::error_code ec;
    fs::remove_all(trabalho, ec);
    return 0;
}
