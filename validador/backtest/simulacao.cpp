// simular: the back-test as its four steps, each in a file of its own (the
// inputs, simulacao_insumos.cpp; the markets with their triggers,
// simulacao_mercados.cpp; the replay, simulacao_reproducao.cpp; the result
// document, simulacao_documento.cpp). The set-up (inputs and markets) is made
// once by SimulacaoPreparada, and replayed for any barrier.
#include "validador/backtest/simulacao.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "comum/datas.h"
#include "comum/unicode.h"
#include "validador/backtest/simulacao_interna.h"

namespace davu {

void log_padrao(const std::string& linha) {
    // The newline joins the same buffer, so text and line end go out in a single write. The flush
    // makes progress visible at once even when standard output is a pipe or a file.
    std::string s = texto_para_saida(linha);
    s.push_back('\n');
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

// All that a replay takes from the set-up. The class holds it through a pointer to const, so one
// rodar call cannot change what the next one reads.
struct SimulacaoPreparada::Preparo {
    sim::Insumos in;
    sim::Mercados mk;
    Json nome_bot, nome_caixa;
    double segundos = 0.0;  // of the set-up
};

SimulacaoPreparada::SimulacaoPreparada(const std::filesystem::path& base, const Json& bot, const Json& cfg,
                                       std::optional<int64_t> ini, std::optional<int64_t> fim, const Json& taxas,
                                       const FuncaoLog& log) {
    const double t0 = agora_segundos();
    auto p = std::make_unique<Preparo>();
    p->in = sim::ler_insumos(bot, cfg, taxas);
    // Must follow ler_insumos, whose result it takes as an argument.
    p->mk = sim::carregar_mercados(base, p->in, ini, fim, log);
    p->nome_bot = sim::valor_ou_nulo(bot, "name");
    p->nome_caixa = sim::valor_ou_nulo(cfg, "nome");
    p->segundos = agora_segundos() - t0;
    // Handed over only when complete; if a step above throws, the local pointer frees the partial
    // set-up.
    p_ = std::move(p);
}

// Defined here and not in the header because unique_ptr needs the complete Preparo to delete it.
SimulacaoPreparada::~SimulacaoPreparada() = default;

Json SimulacaoPreparada::rodar(const OpcoesSimulacao& opcoes) const { return rodar(p_->in.barreira, opcoes); }

Json SimulacaoPreparada::rodar(int64_t barreira, const OpcoesSimulacao& opcoes) const {
    const double t0 = agora_segundos();
    const std::vector<sim::Pista> pistas = sim::reproduzir(p_->in, p_->mk, {barreira}, opcoes, false);
    // One barrier was asked for, so the one lane is the first.
    const sim::Pista& f = pistas.front();
    return sim::documento(p_->nome_bot, p_->nome_caixa, p_->in, p_->mk, f, sim::entradas(f, opcoes), opcoes.limites,
                          p_->segundos, t0);
}

std::vector<RodadaBarreira> SimulacaoPreparada::rodar(const std::vector<int64_t>& barreiras,
                                                      const OpcoesSimulacao& opcoes) const {
    // Shared by all the barriers: each document's "segundos" includes the common walk and the
    // documents built before it.
    const double t0 = agora_segundos();
    OpcoesSimulacao op = opcoes;
    op.registrar = false;
    op.destino = nullptr;
    const std::vector<sim::Pista> pistas = sim::reproduzir(p_->in, p_->mk, barreiras, op, true);
    std::vector<RodadaBarreira> r(barreiras.size());
    for (size_t i = 0; i < barreiras.size(); ++i) {
        const sim::Pista& f = pistas[i];
        r[i].erro = f.erro;
        // A failed lane keeps its error and a null document, and the loop goes on.
        if (f.erro) continue;
        try {
            r[i].doc =
                sim::documento(p_->nome_bot, p_->nome_caixa, p_->in, p_->mk, f, nullptr, op.limites, p_->segundos, t0);
        } catch (...) {
            // A failure while building one document is stored for that barrier alone, so the
            // others are still returned.
            r[i].erro = std::current_exception();
        }
    }
    return r;
}

Json simular(const std::filesystem::path& base, const Json& bot, const Json& cfg, std::optional<int64_t> ini,
             std::optional<int64_t> fim, const Json& taxas, const OpcoesSimulacao& opcoes) {
    return SimulacaoPreparada(base, bot, cfg, ini, fim, taxas, opcoes.log).rodar(opcoes);
}

}  // namespace davu
