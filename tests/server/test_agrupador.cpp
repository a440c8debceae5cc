// The grouper that keeps a run's occurrences while the run records them,
// against _ocorrencias over the same entries as documents: random phase
// sequences (also those no replay makes, such as a LOSS MASTER followed by a
// virtual entry), with the store's limit reached at any point or never.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "comum/json.h"
#include "server/analise.h"
#include "server/ocorrencias.h"
#include "validador/backtest/entradas.h"

namespace davu::teste {
namespace {

TEST(Agrupador, ComoOcorrenciasDosDocumentos) {
    const TextosEntradas textos({"R_10", "1HZ10V"}, {{"PADRÃO A", "EVEN"}, {"PADRÃO B", "OVER 3"}}, 2);
    std::mt19937_64 g(5);
    int com_ocorrencias = 0, sem_guardar = 0;
    for (int caso = 0; caso < 400; ++caso) {
        SCOPED_TRACE("caso " + std::to_string(caso));
        const size_t n = g() % 60;
        std::vector<Entrada> ent;
        for (size_t k = 0; k < n; ++k) {
            Entrada e;
            e.epoch = 1700000000 + static_cast<int64_t>(k) * 2;
            e.epoch_resultado = e.epoch + 2 + static_cast<int64_t>(g() % 3);
            e.fase = static_cast<FaseEntrada>(g() % 4);
            e.n = 1 + static_cast<int64_t>(g() % 3);
            e.regra = static_cast<uint32_t>(g() % 2);
            e.mercado = static_cast<uint32_t>(g() % 2);
            e.sem_tick = e.fase == FaseEntrada::loss_master && g() % 4 == 0;
            e.hunter = g() % 5 == 0;
            if (e.master()) {
                e.stake = 0.35 * static_cast<double>(1 + g() % 4) + (g() % 3 == 0 ? 0.004 : 0.0);
                e.lucro_op = e.win() ? 0.33 : -e.stake;
            }
            e.lucro = static_cast<double>(static_cast<int64_t>(g() % 2000) - 1000) / 100.0;
            ent.push_back(e);
        }
        const size_t limite = g() % 2 ? SIZE_MAX : g() % 60;

        Agrupador a(limite);
        a.iniciar(textos);
        Json docs = Json::array();
        for (const Entrada& e : ent) {
            a.receber(e);
            docs.push_back(textos.json(e));
        }
        a.terminar();

        const Json ocs = _ocorrencias(docs);
        EXPECT_EQ(a.n_entradas(), n);
        EXPECT_EQ(a.n_ocorr(), ocs.size());
        std::map<int64_t, int64_t> dist;
        const Json* pior = nullptr;
        for (const Json& oc : ocs) {
            ++dist[oc["loss"].get<int64_t>()];
            if (!pior || oc["loss"] > (*pior)["loss"]) pior = &oc;
        }
        EXPECT_EQ(a.dist(), dist);
        EXPECT_EQ(escrever_json(a.pior()), escrever_json(pior ? (*pior)["ent"] : Json::array()));
        EXPECT_EQ(escrever_json(a.ultimas()), escrever_json(docs));
        EXPECT_EQ(a.guardadas(), n <= limite);
        if (a.guardadas()) {
            const Ocorrencias guardadas = std::move(a).ocorrencias();
            EXPECT_EQ(guardadas.texto(), escrever_json(ocs));
            EXPECT_EQ(guardadas.size(), ocs.size());
        } else {
            ++sem_guardar;
        }
        if (!ocs.empty()) ++com_ocorrencias;
    }
    EXPECT_GE(com_ocorrencias, 300);
    EXPECT_GE(sem_guardar, 80);
}

}  // namespace
}  // namespace davu::teste
