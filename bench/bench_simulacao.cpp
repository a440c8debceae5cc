// simular over a generated base of 10 markets x 2 million ticks: a bot with a
// pattern row and a UNIVERSAL hunter row, MARTINGALE with barrier 2.
// Prints the run time, settled entries per second, the peak resident memory of
// the run, and the ratio to a baseline measured in the same run: reading the
// same ten files with ler_mercado.
//
//   bench_simulacao [ticks_per_market] [folder] [registrar]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "comum/json.h"
#include "comum/texto.h"
#include "validador/backtest/simulacao.h"
#include "validador/backtest/tabelas.h"
#include "validador/compactar_base.h"

namespace fs = std::filesystem;
using namespace davu;

namespace {

double agora() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Peak resident set of the process since the last reset, in bytes.
int64_t pico_rss() {
    std::ifstream f("/proc/self/status");
    std::string linha;
    while (std::getline(f, linha)) {
        if (linha.rfind("VmHWM:", 0) == 0) return std::stoll(linha.substr(6)) * 1024;
    }
    return 0;
}

int64_t rss_atual() {
    std::ifstream f("/proc/self/status");
    std::string linha;
    while (std::getline(f, linha)) {
        if (linha.rfind("VmRSS:", 0) == 0) return std::stoll(linha.substr(6)) * 1024;
    }
    return 0;
}

void zerar_pico() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

// A random walk of prices with 2 decimals; the epochs step by the market's
// nominal step with a gap of 30 s every 250000 ticks.
void gerar(const std::string& pasta, const std::string& sym, int64_t n, uint32_t semente) {
    std::vector<int64_t> e(static_cast<size_t>(n)), p(static_cast<size_t>(n));
    std::mt19937_64 rng(semente);
    const int64_t step = passo(sym);
    int64_t ep = 1700000000, preco = 1000000;
    for (int64_t t = 0; t < n; ++t) {
        if (t > 0) ep += (t % 250000 == 0) ? 30 : step;
        preco += static_cast<int64_t>(rng() % 21) - 10;
        e[static_cast<size_t>(t)] = ep;
        p[static_cast<size_t>(t)] = preco;
    }
    gravar_dvt((fs::path(pasta) / (sym + ".dvt")).string(), sym, e, p, 2);
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t n = argc > 1 ? std::atoll(argv[1]) : 2000000;
    const std::string pasta =
        argc > 2 ? argv[2] : (fs::temp_directory_path() / ("davu_bench_sim_" + std::to_string(n))).string();
    fs::create_directories(pasta);

    const double tg = agora();
    uint32_t semente = 1;
    bool gerou = false;
    for (std::string_view s : MERCADOS) {
        const std::string sym(s);
        if (!fs::exists(fs::path(pasta) / (sym + ".dvt"))) {
            gerar(pasta, sym, n, semente);
            gerou = true;
        }
        ++semente;
    }
    if (gerou) std::printf("base gerada em %s (%.1f s)\n", pasta.c_str(), agora() - tg);

    // Baseline: the tick reader alone over the same files.
    // Best of three, so that a cold page cache does not count.
    int64_t ticks = 0;
    double seg_leitura = 1e300;
    for (int rep = 0; rep < 3; ++rep) {
        const double tl = agora();
        ticks = 0;
        for (std::string_view s : MERCADOS)
            ticks += static_cast<int64_t>(ler_mercado((fs::path(pasta) / (std::string(s) + ".dvt")).string()).epochs.size());
        seg_leitura = std::min(seg_leitura, agora() - tl);
    }

    const Json bot = {
        {"name", "bench"},
        {"rows",
         Json::array({
             {{"contract_label", "DIFERE"}, {"duration", 1}, {"digit", "5"},
              {"conditions", Json::array({{{"kind", "PADRÃO"}, {"pattern", "OEO"}}})}},
             {{"contract_label", "EVEN"}, {"duration", 1}, {"hunter", true},
              {"conditions", Json::array({{{"kind", "UNIVERSAL"}}})}},
         })}};
    Json mercados = Json::array();
    for (std::string_view s : MERCADOS) mercados.push_back(std::string(s));
    const Json cfg = {{"nome", "bench"},
                      {"mercados", mercados},
                      {"barreira", 2},
                      {"gestao", {{"modo", "MARTINGALE"}, {"stake", 0.35}, {"fator", 2.0}}}};

    // The entry records are JSON documents of their own (hundreds of bytes each):
    // only on request ("registrar" as the third argument).
    const bool com_registro = argc > 3 && std::string(argv[3]) == "registrar";
    for (bool registrar : {false, true}) {
        if (registrar && !com_registro) break;
        zerar_pico();
        const int64_t rss0 = rss_atual();
        const double t0 = agora();
        Json r = simular(pasta, bot, cfg, std::nullopt, std::nullopt, nullptr,
                         {.limites = false, .registrar = registrar, .log = [](const std::string&) {}});
        const double seg = agora() - t0;
        const int64_t pico = pico_rss();
        const int64_t entradas = r["virtual"]["total"].get<int64_t>() + r["master"]["total"].get<int64_t>();
        std::printf("registrar=%s\n", registrar ? "sim" : "não");
        std::printf("  ticks: %lld em %zu mercados (maior: %lld)\n", static_cast<long long>(ticks), MERCADOS.size(),
                    static_cast<long long>(n));
        std::printf("  entradas liquidadas: %lld (virtual %lld, master %lld), maiorMaster %lld\n",
                    static_cast<long long>(entradas), static_cast<long long>(r["virtual"]["total"].get<int64_t>()),
                    static_cast<long long>(r["master"]["total"].get<int64_t>()),
                    static_cast<long long>(r["estado"]["maiorMaster"].get<int64_t>()));
        std::printf("  simular: %.3f s, %.0f entradas/s; leitura da base (linha de base): %.3f s, razão %.2f\n", seg,
                    static_cast<double>(entradas) / seg, seg_leitura, seg / seg_leitura);
        std::printf("  pico de memória residente: %.1f MB (%.1f bytes/tick do maior mercado; antes da execução %.1f MB)\n",
                    static_cast<double>(pico) / 1048576.0, static_cast<double>(pico - rss0) / static_cast<double>(n),
                    static_cast<double>(rss0) / 1048576.0);
    }
    return 0;
}
