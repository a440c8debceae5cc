// simular over a generated base of 10 markets x 3 million ticks, three bots:
//  - padrões: three digit rows with patterns (DIFERE 5 on OEO, EVEN on DDU,
//    OVER 3 on a digit block), MARTINGALE with barrier 2;
//  - padrões2: two digit rows (EVEN on OOO, OVER 3 on DDUU), MARTINGALE with
//    barrier 2 (the box of bench_validador);
//  - hunter:  two price rows with the hunter flag (CALL 5 ticks on DDD, PUT 5
//    ticks on UUU), MARTINGALE with barrier 2.
// Each run is a process of its own (this program started again), so that no
// run finds memory that an earlier one faulted in; a run on a small base
// before it sets up what a process sets up once. Per bot, the medians of the
// runs: the run time, against reading the same ten files with ler_mercado
// (measured in the same run); the peak resident memory of the run, also as
// bytes per tick of the largest market against the aim; the minor page faults;
// the share of processor time in the kernel, which bounds the time spent
// faulting memory in. With --antes, the same figures of another build
// of this program (the previous version of the validator), runs interleaved,
// and whether both give the same result document.
//
//   bench_simulacao [ticks_per_market] [folder] [runs] [registrar] [--antes other_bench_simulacao]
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
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/apoio.h"
#include "comum/json.h"
#include "comum/texto.h"
#include "validador/backtest/simulacao.h"
#include "validador/backtest/tabelas.h"
#include "validador/compactar_base.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace davu;
using davu::bench::agora;

namespace {


// Peak resident set since the last reset, and the resident set now, in bytes.
int64_t pico_rss() { return bench::campo_status("self", "VmHWM:") * 1024; }
int64_t rss_atual() { return bench::campo_status("self", "VmRSS:") * 1024; }
void zerar_pico() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

double segundos(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

using bench::linha;

Json bot_de(const std::string& nome) {
    if (nome == "padroes2") {
        return {{"name", "padrões2"},
                {"rows", Json::array({linha("EVEN", "0", 1, false, "OOO"), linha("OVER", "3", 1, false, "DDUU")})}};
    }
    if (nome == "padroes") {
        return {{"name", "padrões"},
                {"rows", Json::array({linha("DIFERE", "5", 1, false, "OEO"), linha("EVEN", "0", 1, false, "DDU"),
                                      linha("OVER", "3", 1, false, "(D1>4,D2<5)")})}};
    }
    return {{"name", "hunter"},
            {"rows", Json::array({linha("CALL", "0", 5, true, "DDD"), linha("PUT", "0", 5, true, "UUU")})}};
}

// One run in this process: prints the figures as one line of numbers.
int filho(const std::string& nome, const std::string& pasta, const std::string& pequena, bool registrar) {
    Json mercados = Json::array();
    for (std::string_view s : MERCADOS) mercados.push_back(std::string(s));
    const Json cfg = {{"nome", "bench"},
                      {"mercados", mercados},
                      {"barreira", 2},
                      {"gestao", {{"modo", "MARTINGALE"}, {"stake", 0.35}, {"fator", 2.0}}}};
    const Json bot = bot_de(nome);
    auto rodar = [&](const std::string& base = {}) {
        return simular(base.empty() ? pasta : base, bot, cfg, std::nullopt, std::nullopt, nullptr,
                       {.limites = false, .registrar = registrar, .log = [](const std::string&) {}});
    };
    // What the first run of a process sets up once, on a base too small to
    // fault much in: it then counts in neither figure.
    (void)rodar(pequena);
    zerar_pico();
    const int64_t rss0 = rss_atual();
    rusage u0{}, u1{};
    getrusage(RUSAGE_SELF, &u0);
    const double t0 = agora();
    Json r = rodar();
    const double seg = agora() - t0;
    getrusage(RUSAGE_SELF, &u1);
    const int64_t pico = pico_rss();
    const int64_t entradas = r["virtual"]["total"].get<int64_t>() + r["master"]["total"].get<int64_t>();
    const long long maior = r["estado"]["maiorMaster"].get<int64_t>();
    r.erase("segundos");
    const unsigned long long assinatura = std::hash<std::string>{}(r.dump());
    std::printf("%.6f %lld %lld %lld %ld %.6f %.6f %lld %llu\n", seg, static_cast<long long>(entradas),
                static_cast<long long>(pico - rss0), static_cast<long long>(rss0), u1.ru_minflt - u0.ru_minflt,
                segundos(u1.ru_utime) - segundos(u0.ru_utime), segundos(u1.ru_stime) - segundos(u0.ru_stime), maior,
                assinatura);
    return 0;
}

struct Medida {
    double seg = 0, pico = 0, rss0 = 0, faltas = 0, usr = 0, sys = 0;
    long long entradas = 0, maior_master = 0;
    unsigned long long assinatura = 0;
};

Medida rodar_filho(const std::string& exe, const std::string& nome, const std::string& pasta, bool registrar) {
    int canal[2];
    if (pipe(canal) != 0) std::abort();
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, canal[1], 1);
    posix_spawn_file_actions_addclose(&acoes, canal[0]);
    std::vector<std::string> args = {exe, "--filho", nome, pasta, pasta + "_pequena", registrar ? "registrar" : "-"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), &acoes, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "não foi possível executar %s\n", exe.c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&acoes);
    close(canal[1]);
    std::string saida;
    char buf[512];
    for (ssize_t k; (k = read(canal[0], buf, sizeof buf)) > 0;) saida.append(buf, static_cast<size_t>(k));
    close(canal[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "execução de %s (%s) falhou\n", nome.c_str(), exe.c_str());
        std::exit(1);
    }
    Medida m;
    std::istringstream in(saida);
    in >> m.seg >> m.entradas >> m.pico >> m.rss0 >> m.faltas >> m.usr >> m.sys >> m.maior_master >> m.assinatura;
    if (!in) {
        std::fprintf(stderr, "saída inesperada de %s: %s\n", exe.c_str(), saida.c_str());
        std::exit(1);
    }
    return m;
}

template <class F>
double mediana(std::vector<Medida> v, F campo) {
    std::sort(v.begin(), v.end(), [&](const Medida& a, const Medida& b) { return campo(a) < campo(b); });
    return campo(v[v.size() / 2]);
}

// The medians of one program's runs of one bot.
struct Resumo {
    double seg = 0, pico = 0, faltas = 0, sys = 0;
    long long entradas = 0, maior_master = 0;
    unsigned long long assinatura = 0;
    bool iguais = true;  // every run gave the same result document
};

Resumo resumir(const std::vector<Medida>& ms) {
    Resumo r;
    r.seg = mediana(ms, [](const Medida& m) { return m.seg; });
    r.pico = mediana(ms, [](const Medida& m) { return m.pico; });
    r.faltas = mediana(ms, [](const Medida& m) { return m.faltas; });
    r.sys = mediana(ms, [](const Medida& m) { return m.sys / (m.usr + m.sys); });
    r.entradas = ms.front().entradas;
    r.maior_master = ms.front().maior_master;
    r.assinatura = ms.front().assinatura;
    for (const Medida& m : ms) r.iguais = r.iguais && m.assinatura == r.assinatura;
    return r;
}

void imprimir(const char* rotulo, const Resumo& r, int64_t n, double seg_leitura) {
    std::printf("  %-7s %6.3f s (%5.2fx a leitura) %6.1f MiB %6.1f B/tick %6.0f faltas %5.1f %% no núcleo\n", rotulo,
                r.seg, r.seg / seg_leitura, r.pico / 1048576.0, r.pico / static_cast<double>(n), r.faltas, 100.0 * r.sys);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 5 && std::string(argv[1]) == "--filho")
        return filho(argv[2], argv[3], argv[4], std::string(argv[5]) == "registrar");

    // bench_simulacao [ticks_per_market] [folder] [runs] [registrar] [--antes other_bench_simulacao]
    std::vector<std::string> pos;
    std::string antes;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--antes" && i + 1 < argc) antes = argv[++i];
        else pos.emplace_back(argv[i]);
    }
    const int64_t n = pos.size() > 0 ? std::atoll(pos[0].c_str()) : 3000000;
    const std::string pasta =
        pos.size() > 1 ? pos[1] : (fs::temp_directory_path() / ("davu_bench_sim_" + std::to_string(n))).string();
    const int vezes = pos.size() > 2 ? std::max(1, std::atoi(pos[2].c_str())) : 5;
    const bool com_registro = pos.size() > 3 && pos[3] == "registrar";
    const std::string pequena = pasta + "_pequena";
    fs::create_directories(pasta);
    fs::create_directories(pequena);

    const double tg = agora();
    uint32_t semente = 1;
    bool gerou = false;
    for (std::string_view s : MERCADOS) {
        const std::string sym(s);
        if (!fs::exists(fs::path(pasta) / (sym + ".dvt"))) {
            bench::gerar_mercado(pasta, sym, n, semente);
            gerou = true;
        }
        if (!fs::exists(fs::path(pequena) / (sym + ".dvt"))) bench::gerar_mercado(pequena, sym, 20000, semente);
        ++semente;
    }
    if (gerou) std::printf("base gerada em %s (%.1f s)\n", pasta.c_str(), agora() - tg);

    // Baseline: the tick reader alone over the same files, best of three.
    int64_t ticks = 0;
    double seg_leitura = 1e300;
    for (int rep = 0; rep < 3; ++rep) {
        const double tl = agora();
        ticks = 0;
        for (std::string_view s : MERCADOS)
            ticks += static_cast<int64_t>(ler_mercado((fs::path(pasta) / (std::string(s) + ".dvt")).string()).epochs.size());
        seg_leitura = std::min(seg_leitura, agora() - tl);
    }
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::printf("ticks: %lld em %zu mercados (maior: %lld); %d execuções de cada caso, medianas\n",
                static_cast<long long>(ticks), MERCADOS.size(), static_cast<long long>(n), vezes);
    std::printf("leitura da base com ler_mercado (linha de base): %.3f s\n", seg_leitura);
    std::printf(
        "cada execução num processo próprio; memória: pico residente da execução (VmHWM menos o residente antes);\n"
        "faltas: faltas de página menores da execução; núcleo: tempo de sistema / tempo de processador da execução,\n"
        "um teto para o tempo em faltas de página (tratadas no núcleo; o resto é a leitura dos arquivos), alvo < 5 %%\n");
    if (!antes.empty()) std::printf("antes: %s\n", antes.c_str());

    struct Caso {
        const char* nome;
        double alvo;  // bytes per tick of the largest market
    };
    for (const Caso& caso : {Caso{"padroes", 24.0}, Caso{"padroes2", 24.0}, Caso{"hunter", 32.0}}) {
        for (bool registrar : {false, true}) {
            if (registrar && !com_registro) break;
            std::vector<Medida> ms, ms0;
            // Interleaved, so that the load of a shared machine falls on both alike.
            for (int i = 0; i < vezes; ++i) {
                if (!antes.empty()) ms0.push_back(rodar_filho(antes, caso.nome, pasta, registrar));
                ms.push_back(rodar_filho(exe, caso.nome, pasta, registrar));
            }
            const Resumo r = resumir(ms);
            std::printf("bot %s%s: %lld entradas liquidadas, maiorMaster %lld%s\n", caso.nome,
                        registrar ? " (registrar)" : "", r.entradas, r.maior_master,
                        r.iguais ? "" : " — RESULTADOS DIFERENTES ENTRE EXECUÇÕES");
            if (!antes.empty()) {
                const Resumo r0 = resumir(ms0);
                imprimir("antes", r0, n, seg_leitura);
                imprimir("depois", r, n, seg_leitura);
                std::printf("  depois/antes: tempo %.2fx, memória %.2fx; documento de resultado %s\n", r.seg / r0.seg,
                            r.pico / r0.pico, r0.assinatura == r.assinatura && r0.iguais ? "idêntico" : "DIFERENTE");
            } else {
                imprimir("", r, n, seg_leitura);
            }
            std::printf("  memória por tick do maior mercado: %.1f B, alvo <= %.0f B\n", r.pico / static_cast<double>(n),
                        caso.alvo);
        }
    }
    return 0;
}
