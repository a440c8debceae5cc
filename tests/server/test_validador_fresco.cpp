// POST "/api/validador" (markets and trigger tables made once per request,
// entries grouped as the run records them) against the same request worked
// out from runs made afresh: every searched barrier a simulation of its own,
// entries as documents, grouped by _ocorrencias and prepared from the
// document. The answers, the occurrences pages and the saved files must be
// the same, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "apoio.h"
#include "comum/arquivos.h"
#include "comum/json.h"
#include "comum/programa.h"
#include "comum/texto.h"
#include "server/analise.h"
#include "server/contexto.h"
#include "server/estado.h"
#include "validador/backtest/periodo.h"
#include "validador/backtest/simulacao.h"
#include "validador/compactar_base.h"

namespace davu::teste {
namespace {

// A random walk with readings broken by gaps of a few seconds, and now and
// then an epoch given twice (a reading of its own).
void escrever_aleatorio(const fs::path& pasta, const std::string& sym, int64_t n, uint32_t semente) {
    std::mt19937_64 g(semente);
    const int64_t passo = sym.rfind("R_", 0) == 0 ? 2 : 1;
    std::vector<int64_t> ep, pr;
    int64_t e = 1700000000 + semente, p = 500000;
    for (int64_t t = 0; t < n; ++t) {
        if (t > 0) {
            const uint64_t r = g() % 300;
            e += r == 0 ? 0 : (r == 1 ? 3 + static_cast<int64_t>(g() % 90) : passo);
        }
        p += static_cast<int64_t>(g() % 31) - 15;
        ep.push_back(e);
        pr.push_back(p);
    }
    gravar_dvt((pasta / (sym + ".dvt")).string(), sym, ep, pr, 2);
}

Json linha(const char* label, const char* padrao, int64_t dur = 1, const char* digito = "5", bool hunter = false,
           const char* un = "t") {
    return {{"contract_label", label},
            {"duration", dur},
            {"duration_unit", un},
            {"digit", digito},
            {"hunter", hunter},
            {"conditions", Json::array({{{"kind", "PADRÃO"}, {"pattern", padrao}}})}};
}

Json bot(const char* nome, Json linhas) { return {{"id", nome}, {"name", nome}, {"rows", std::move(linhas)}}; }

const std::vector<std::string> MERCADOS_BASE = {"R_10", "1HZ10V", "R_25"};

Json caixa(Json barreira, Json gestao) {
    return {{"nome", "cx"}, {"mercados", MERCADOS_BASE}, {"barreira", std::move(barreira)}, {"gestao", std::move(gestao)}};
}

// The request worked out as the route does, every run loading its markets.
struct Esperado {
    Json resposta;
    std::vector<std::string> paginas;  // by analysis, in answer order
};

Esperado afresco(Contexto& ctx, const fs::path& base, const Json& p) {
    const Json& cfg = p["cfg"];
    std::vector<Json> unidades;
    if (p.value("multi", false))
        for (const Json& s : cfg["mercados"]) unidades.push_back(Json::array({s}));
    else
        unidades.push_back(cfg["mercados"]);
    const Json taxas = p.contains("taxas") ? p["taxas"] : Json(nullptr);
    auto rodar = [&](const Json& u, int64_t b, bool registrar) {
        Json c = cfg;
        c["mercados"] = u;
        c["barreira"] = b;
        return simular(base, p["bot"], c, std::nullopt, std::nullopt, taxas,
                       {.limites = false, .registrar = registrar, .log = [](const std::string&) {}});
    };
    auto nome = [](const Json& u) {
        std::string n;
        for (const Json& s : u) n += (n.empty() ? "" : "+") + s.get<std::string>();
        return n;
    };
    Json barreiras = Json::object();
    if (p.contains("maxLoss")) {
        for (const Json& u : unidades) {
            Json achada = nullptr;
            for (int64_t b = 0; b <= BARREIRA_MAX && achada.is_null(); ++b)
                if (rodar(u, b, false)["estado"]["maiorMaster"].get<int64_t>() <= p["maxLoss"].get<int64_t>())
                    achada = b;
            barreiras[nome(u)] = achada;
        }
        if (p.value("multi", false) && p.value("piorCenario", false)) {
            Json pior = -1;
            for (const auto& [k, b] : barreiras.items())
                pior = (pior.is_null() || b.is_null()) ? Json(nullptr) : Json(std::max(pior.get<int64_t>(), b.get<int64_t>()));
            for (auto& [k, b] : barreiras.items()) b = pior;
        }
    }
    Esperado e;
    Json resultados = Json::array();
    for (const Json& u : unidades) {
        const Json b = barreiras.empty() ? cfg["barreira"] : barreiras[nome(u)];
        if (b.is_null()) {
            resultados.push_back({{"erro", nome(u) + ": nenhuma barreira até 40 segura " + escrever_json(p["maxLoss"]) +
                                               " LOSS MASTER"},
                                  {"mercados", u}});
            continue;
        }
        Json r = rodar(u, b.get<int64_t>(), true);
        e.paginas.push_back(escrever_json(_ocorrencias(r["entradas"])));
        _preparar(ctx, r);
        resultados.push_back(std::move(r));
    }
    e.resposta = {{"resultados", std::move(resultados)}, {"barreiras", std::move(barreiras)}};
    return e;
}

// What two runs of the same request may differ in: the time they took and the ids.
std::string sem_tempo(Json r) {
    for (Json& a : r["resultados"]) {
        if (!a.contains("rid")) continue;
        a.erase("rid");
        a["segundos"] = 0.0;
        a["texto"] = std::regex_replace(a["texto"].get<std::string>(), std::regex("calculado em [0-9.]+s"), "calculado");
    }
    return escrever_json(r);
}

TEST(ValidadorAfresco, RespostasPaginasEArquivosComoRodadasNovas) {
    PastaTemp base, dados;
    uint32_t semente = 3;
    for (const std::string& s : MERCADOS_BASE) escrever_aleatorio(base.caminho(), s, 20000, semente++);
    definir_variavel("DAVU_BASE", texto_caminho(base.caminho()));
    remover_variavel("DAVU_SITE");
    remover_variavel("DAVU_PORTA");
    // The analyses made afresh go to a context of the test's own.
    Configuracao cfg;
    cfg.pasta = texto_caminho(dados.caminho());
    Contexto ctx(cfg);
    const Servidor srv({{"DAVU_BASE", base.caminho().string()}, {"DAVU_DADOS", dados.caminho().string()}});

    const Json padroes = bot("padroes", Json::array({linha("EVEN", "OOO"), linha("OVER", "DDUU", 1, "3")}));
    const Json hunter = bot("hunter", Json::array({linha("CALL", "DDD", 5, "0", true), linha("PUT", "UUU", 5, "0", true),
                                                  linha("ONLY UP", "DUD", 2, "0", true), linha("CALL", "EOE", 30, "0", false, "s")}));
    // Twelve contracts, nine of them re-entered by hunter lines: past the
    // eight that get a result bit per tick while a market is built.
    Json linhas = Json::array();
    const char* pads[] = {"OO", "EE", "DU", "UD", "OE", "EO", "DD", "UU", "ODE", "EUO", "DDD", "UUU"};
    for (int k = 0; k < 9; ++k)
        linhas.push_back(linha(k % 2 ? "OVER" : "UNDER", pads[k], 1 + k % 3, std::to_string(1 + k % 8).c_str(), true));
    linhas.push_back(linha("MATCH", pads[9], 1, "7"));
    linhas.push_back(linha("PUT", pads[10], 3, "0", true));
    linhas.push_back(linha("DIFERE", pads[11], 2, "4"));
    const Json muitos = bot("muitos", linhas);
    // One code: triggers on the first tick of a reading, also where its epoch
    // repeats after a tick without a trigger.
    const Json curto = bot("curto", Json::array({linha("ODD", "E"), linha("CALL", "DD", 3, "0", true)}));
    const Json martingale = {{"modo", "MARTINGALE"}, {"stake", 0.35}, {"fator", 2.0}};

    struct Caso {
        const char* nome;
        Json pedido;
    };
    const std::vector<Caso> casos = {
        {"padrões, três mercados", {{"bot", padroes}, {"cfg", caixa(2, martingale)}}},
        {"hunter, ajustável, taxas",
         {{"bot", hunter},
          {"cfg", caixa(1, {{"modo", "AJUSTÁVEL AO LUCRO"}, {"lucro", 0.5}})},
          {"taxas", {{"CALL", 0.9}, {"PUT", "0.87"}}}}},
        {"mais de 8 contratos, barreira 0", {{"bot", muitos}, {"cfg", caixa(0, {{"modo", "FIXO"}, {"stake", 0.333}})}}},
        {"busca multi", {{"bot", padroes}, {"cfg", caixa(0, martingale)}, {"multi", true}, {"maxLoss", 2}}},
        {"busca multi, pior cenário",
         {{"bot", padroes}, {"cfg", caixa(0, martingale)}, {"multi", true}, {"maxLoss", 2}, {"piorCenario", true}}},
        {"busca com hunter", {{"bot", hunter}, {"cfg", caixa(0, martingale)}, {"maxLoss", 1}}},
        {"um código, hunter", {{"bot", curto}, {"cfg", caixa(1, martingale)}}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Opcoes op;
        op.corpo = escrever_json(c.pedido);
        const Resposta r = pedir("POST", srv.url("/api/validador"), op);
        ASSERT_EQ(r.status, 200) << r.corpo;
        const Json resposta = ler_json(r.corpo);
        const Esperado e = afresco(ctx, base.caminho(), c.pedido);
        EXPECT_EQ(sem_tempo(resposta), sem_tempo(e.resposta));
        size_t k = 0;
        for (const Json& a : resposta["resultados"]) {
            if (!a.contains("rid")) continue;
            ASSERT_LT(k, e.paginas.size());
            const std::string rid = a["rid"];
            EXPECT_EQ(pedir("GET", srv.url("/api/validador/ocorrencias?rid=" + rid)).corpo, e.paginas[k]);
            ASSERT_EQ(pedir("POST", srv.url("/api/validador/guardar?rid=" + rid)).status, 200);
            EXPECT_EQ(ler_arquivo((dados.caminho() / "salvas" / (rid + ".json")).string()), e.paginas[k]);
            ++k;
        }
        EXPECT_EQ(k, e.paginas.size());
    }
}

}  // namespace
}  // namespace davu::teste
