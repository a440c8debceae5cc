// GET "/api/validador/ticks": a window of at most 400 ticks of one market.
#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "comum/erros.h"
#include "comum/numeros.h"
#include "comum/texto.h"
#include "server/campos.h"
#include "server/contexto.h"
#include "server/handler.h"
#include "server/ticks.h"
#include "validador/backtest/tabelas.h"

namespace davu {

namespace {

// One load per market at a time: first requests that arrive together wait for
// that load instead of each holding a whole copy of the market.
std::mutex& _carga_do_mercado(std::string_view sym) {
    // The caller must have checked the symbol first: for one that is absent, find gives end() and
    // the index would fall one past the last lock.
    static std::array<std::mutex, MERCADOS.size()> travas;
    const auto it = std::find(MERCADOS.begin(), MERCADOS.end(), sym);
    return travas[static_cast<size_t>(it - MERCADOS.begin())];
}

}  // namespace

CacheTicks::Serie _ticks_mercado(Contexto& ctx, const std::string& sym) {
    if (auto s = ctx._TICKS.buscar(sym)) return s;
    const Validador& bt = ctx._backtest();
    if (!bt.eh_mercado(sym)) throw Falha("mercado inválido", TipoErro::valor);
    std::lock_guard carga(_carga_do_mercado(sym));
    // A second look, now under the market's lock: a request that waited here finds the series
    // stored by the one before it and does not read the file again.
    if (auto s = ctx._TICKS.buscar(sym)) return s;
    auto serie = std::make_shared<const SerieTicks>(bt.ler_mercado(juntar(bt.base, sym + ".dvt")));
    ctx._TICKS.guardar(sym, serie);
    return serie;
}

Json janela_ticks(const SerieTicks& s, int64_t de, int64_t ate) {
    const auto& ep = s.epochs;
    // Both ends are inclusive and rely on ascending epochs. With epochs 10, 20, 20, 30 and de =
    // ate = 20, i is 1 and j is 3: two rows. When de is past ate, j comes out no greater than i
    // and the loop adds nothing.
    const size_t i = static_cast<size_t>(std::lower_bound(ep.begin(), ep.end(), de) - ep.begin());
    size_t j = static_cast<size_t>(std::upper_bound(ep.begin(), ep.end(), ate) - ep.begin());
    j = std::min(j, i + JANELA_MAX);
    const int64_t dec = s.decimais.value_or(0);
    if (dec < 0) throw Falha("decimais inválido no arquivo de ticks", TipoErro::valor);
    const double escala = std::pow(10.0, static_cast<double>(dec));
    Json linhas = Json::array();
    for (size_t k = i; k < j; ++k) {
        // Prices are held as whole numbers: p = 12345 with dec = 2 gives "123.45" and the last
        // digit 5. The digit is taken from the integer, so the division cannot disturb it.
        const int64_t p = s.precos[k];
        Json linha = Json::array();
        linha.push_back(ep[k]);
        linha.push_back(texto_fixo(static_cast<double>(p) / escala, static_cast<int>(dec)));
        linha.push_back(mod_piso(p, 10));
        linhas.push_back(std::move(linha));
    }
    return linhas;
}

void Handler::_rota_ticks() {
    try {
        const std::string_view q = consulta_do_alvo(pedido_.alvo);
        auto obrigatorio = [&](const char* nome) {
            auto v = campo_consulta(q, nome);
            if (!v) throw Falha(std::string("'") + nome + "'", TipoErro::chave);
            return *v;
        };
        const std::string sym = obrigatorio("sym");
        const int64_t de = ler_inteiro(obrigatorio("de"));
        const int64_t ate = ler_inteiro(obrigatorio("ate"));
        // The three parameters are parsed by now, so a malformed request costs no market load; its
        // failure becomes the 400 below.
        const auto serie = _ticks_mercado(ctx_, sym);
        const Json linhas = janela_ticks(*serie, de, ate);
        _json(linhas);
    } catch (const std::exception& e) {
        Json r = Json::object();
        r["erro"] = e.what();
        _json(r, 400);
    }
}

}  // namespace davu
