// POST "/api/validador": one back-test, per unit of markets, with the optional
// barrier search, answered as the prepared analyses.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comum/arquivos.h"
#include "comum/datas.h"
#include "comum/erros.h"
#include "comum/numeros.h"
#include "comum/texto.h"
#include "server/analise.h"
#include "server/campos.h"
#include "server/contexto.h"
#include "server/estado.h"
#include "server/handler.h"
#include "validador/backtest/periodo.h"
#include "validador/backtest/simulacao.h"

namespace davu {

namespace {

constexpr const char* MSG_OCUPADO = "já existe um backtest rodando — espere ele terminar";
constexpr const char* MSG_GRANDE = "pedido grande demais (máximo 4 MiB)";
// Seconds in 420 days: the period a site-mode request without a start covers.
constexpr double SEM_INICIO_SITE = 420.0 * SEGUNDOS_DIA;

const Json& chave(const Json& obj, const char* nome) {
    if (!obj.is_object()) throw Falha(std::string("esperado um objeto JSON com '") + nome + "'", TipoErro::tipo);
    const auto it = obj.find(nome);
    if (it == obj.end()) throw Falha(std::string("'") + nome + "'", TipoErro::chave);
    return *it;
}

// For optional keys. Returns a copy, and null for a missing key, so callers treat an absent field
// and an explicit null alike.
Json valor(const Json& obj, const char* nome) {
    const auto it = obj.find(nome);
    return it == obj.end() ? Json(nullptr) : *it;
}

// A whole number as the request may give it: an integer, a number cut toward
// zero, a boolean, or a text holding a whole decimal number.
int64_t inteiro(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_integer: return v.get<int64_t>();
        case Json::value_t::number_unsigned: {
            const uint64_t u = v.get<uint64_t>();
            return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                       ? std::numeric_limits<int64_t>::max()
                       : static_cast<int64_t>(u);
        }
        case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            if (std::isnan(d)) throw Falha("cannot convert float NaN to integer", TipoErro::valor);
            if (std::isinf(d)) throw Falha("cannot convert float infinity to integer", TipoErro::valor);
            return saturar_int64(d);
        }
        case Json::value_t::string: return ler_inteiro(v.get_ref<const std::string&>());
        default:
            throw Falha("número inteiro inválido: " + texto_valor(v), TipoErro::tipo);
    }
}

std::string nome_unidade(const Json& unidade) {
    std::string nome;
    bool primeiro = true;
    for (const Json& s : unidade) {
        if (!s.is_string()) throw Falha("símbolo de mercado não é texto: " + texto_valor(s), TipoErro::tipo);
        if (!primeiro) nome += '+';
        nome += s.get_ref<const std::string&>();
        primeiro = false;
    }
    return nome;
}

// Market-days of the heaviest unit; 1-second markets count double.
double carga_site(const std::vector<Json>& unidades, std::optional<int64_t> ini, std::optional<int64_t> fim) {
    const double agora = agora_segundos();
    const bool com_ini = ini && *ini != 0, com_fim = fim && *fim != 0;
    double dias;
    if (com_ini && com_fim) {
        // Epoch digits reach the top of 64 bits and dates go back to year 1: the
        // difference is taken wide, so a huge period cannot wrap into a small load.
        const __int128 d = static_cast<__int128>(*fim) - *ini;
        constexpr __int128 EXATO = __int128(1) << 53;
        dias = (d < EXATO && d > -EXATO)
                   ? static_cast<double>(static_cast<int64_t>(d)) / static_cast<double>(SEGUNDOS_DIA)
                   : static_cast<double>(static_cast<long double>(d) / static_cast<long double>(SEGUNDOS_DIA));
    } else
        dias = ((com_fim ? static_cast<double>(*fim) : agora) -
                (com_ini ? static_cast<double>(*ini) : agora - SEM_INICIO_SITE)) /
               static_cast<double>(SEGUNDOS_DIA);
    if (unidades.empty()) throw Falha("max() arg is an empty sequence", TipoErro::valor);
    int64_t peso_max = 0;
    bool primeiro = true;
    for (const Json& u : unidades) {
        int64_t peso = 0;
        for (const Json& s : u) {
            if (!s.is_string()) throw Falha("símbolo de mercado não é texto: " + texto_valor(s), TipoErro::tipo);
            peso += s.get_ref<const std::string&>().rfind("1HZ", 0) == 0 ? 2 : 1;
        }
        if (primeiro || peso > peso_max) peso_max = peso;
        primeiro = false;
    }
    return static_cast<double>(peso_max) * dias;
}

// The first symbol that the list holds twice.
std::optional<std::string> mercado_repetido(const Json& mercados) {
    std::vector<std::string_view> vistos;
    for (const Json& s : mercados) {
        const std::string& sym = s.get_ref<const std::string&>();
        if (std::find(vistos.begin(), vistos.end(), sym) != vistos.end()) return sym;
        vistos.push_back(sym);
    }
    return std::nullopt;
}

// ---- the request as a typed value ----

// What the route reads of the body. The reading is in two parts, as the
// order of the failures asks: the dates are converted before anything else
// of the body is looked at, and in site mode the analyses held are dropped
// before the rest of it can fail.
struct PedidoValidador {
    const Json& corpo;  // its "bot" is read only when a unit is first prepared
    std::optional<int64_t> ini, fim;
    const Json* cfg = nullptr;
    bool multi = false;
    std::vector<Json> unidades;  // each a list of symbols
    Json taxas;                  // null when not set
    Json max_loss;               // the barrier search's bound, as given; null: no search
    bool pior_cenario = false;

    explicit PedidoValidador(const Json& c) : corpo(c) {
        const Json v_ini = valor(corpo, "ini"), v_fim = valor(corpo, "fim");
        ini = verdadeiro(v_ini) ? data_ep(v_ini, false) : std::nullopt;
        fim = verdadeiro(v_fim) ? data_ep(v_fim, true) : std::nullopt;
    }

    void ler_unidades_e_opcoes() {
        cfg = &chave(corpo, "cfg");
        const Json& mercados = chave(*cfg, "mercados");
        if (!mercados.is_array()) throw Falha("'mercados' deve ser uma lista de símbolos", TipoErro::tipo);
        multi = verdadeiro(valor(corpo, "multi"));
        if (multi)
            for (const Json& s : mercados) unidades.push_back(Json::array({s}));
        else
            unidades.push_back(mercados);
        const Json v_taxas = valor(corpo, "taxas");
        taxas = verdadeiro(v_taxas) ? v_taxas : Json(nullptr);
        max_loss = valor(corpo, "maxLoss");
        pior_cenario = verdadeiro(valor(corpo, "piorCenario"));
    }

    const Json& mercados() const { return cfg->at("mercados"); }
};

// The body: nothing (and not read) when it is over the cap.
std::optional<Json> ler_corpo_validador(Handler& h) {
    const auto prazo = std::chrono::steady_clock::now() + PRAZO_CORPO_VALIDADOR;
    const int64_t n = h.tamanho_corpo();
    if (n < 0) throw Falha("Content-Length negativo: " + std::to_string(n), TipoErro::valor);
    if (n > CORPO_VALIDADOR_MAX) return std::nullopt;
    const std::string bruto = h.ler_corpo(n, prazo);
    Json corpo = bruto.empty() ? Json::object() : ler_json(bruto);
    if (!corpo.is_object()) throw Falha("o corpo do pedido não é um objeto JSON", TipoErro::tipo);
    return corpo;
}

// ---- the site-mode refusal ----

// The message of a request that site mode refuses, if it does.
std::optional<std::string> recusa_do_site(const PedidoValidador& p) {
    const double carga = carga_site(p.unidades, p.ini, p.fim);
    if (carga > LIMITE_SITE)
        return "No site cada análise vai até ~" + std::to_string(LIMITE_SITE) +
               " mercado·dias de uma vez (pedido: " + texto_fixo(carga, 0) +
               "). Ex.: 1 mercado R_ por mais de 1 ano, 1 mercado 1HZ (1s) por 7 meses, "
               "2 mercados R_ por 7 meses, ou marque a multi-análise (um mercado por "
               "vez). Sem limite: Davu no PC.";
    // The load counts days, not runs: with "multi", one market given a
    // thousand times would be a thousand runs. Each market once.
    if (const auto repetido = mercado_repetido(p.mercados()))
        return "No site cada mercado entra uma vez por análise (repetido: " + *repetido +
               "). Sem limite: Davu no PC.";
    return std::nullopt;
}

// ---- the units' preparations ----

// A unit's rule lines, markets, trigger tables and the results of its
// triggers are made once for the request: the barrier search and the final
// run only replay them. A unit listed twice is the same unit.
class Preparadas {
public:
    Preparadas(const Validador& bt, const PedidoValidador& p) : bt_(bt), p_(p) {}

    const SimulacaoPreparada& de(const Json& merc, int64_t barreira) {
        auto& prep = feitas_[escrever_json(merc)];
        if (!prep) {
            Json c = *p_.cfg;
            c["mercados"] = merc;
            c["barreira"] = barreira;
            prep = std::make_unique<const SimulacaoPreparada>(caminho_utf8(bt_.base), chave(p_.corpo, "bot"), c, p_.ini,
                                                              p_.fim, p_.taxas, [](const std::string&) {});
        }
        return *prep;
    }

private:
    const Validador& bt_;
    const PedidoValidador& p_;
    std::map<std::string, std::unique_ptr<const SimulacaoPreparada>> feitas_;
};

// ---- the barrier search ----

// The first barrier from 0 up whose run keeps every MASTER loss run within
// m, and the failure of the first run that fails before it: as running
// barrier 0, 1, 2... one after another finds them. The runs are made a batch
// of barriers at a time in one walk; after a run whose longest MASTER loss
// run is L, the next batch reaches L - m barriers further (each barrier more
// takes one loss off such a run), and a little beyond. Null: none up to
// BARREIRA_MAX.
Json buscar_barreira(const SimulacaoPreparada& p, int64_t m) {
    constexpr int64_t FOLGA = 2;
    int64_t b = 0, ate = 0;
    while (b <= BARREIRA_MAX) {
        std::vector<int64_t> lote;
        for (int64_t x = b; x <= ate; ++x) lote.push_back(x);
        const std::vector<RodadaBarreira> rs = p.rodar(lote, {.limites = false});
        int64_t maior = 0;
        for (size_t i = 0; i < rs.size(); ++i) {
            if (rs[i].erro) std::rethrow_exception(rs[i].erro);
            maior = inteiro(rs[i].doc.at("estado").at("maiorMaster"));
            if (maior <= m) return lote[i];
        }
        const int64_t falta = m < 0 || maior - m > BARREIRA_MAX ? BARREIRA_MAX : maior - m;
        b = ate + 1;
        ate = std::min<int64_t>(BARREIRA_MAX, ate + falta + FOLGA);
    }
    return nullptr;
}

// Unit name to barrier found (or null), every unit searched before any runs;
// with "multi" and "piorCenario", each unit gets the worst case. Empty
// without "maxLoss".
Json buscar_barreiras(const PedidoValidador& p, Preparadas& preparadas) {
    Json barreiras = Json::object();
    if (p.max_loss.is_null()) return barreiras;
    const int64_t m = inteiro(p.max_loss);
    std::map<std::string, Json> achadas;  // by unit
    for (const Json& u : p.unidades) {
        const auto [it, nova] = achadas.try_emplace(escrever_json(u), nullptr);
        if (nova) it->second = buscar_barreira(preparadas.de(u, 0), m);
        barreiras[nome_unidade(u)] = it->second;
    }
    if (p.multi && p.pior_cenario) {
        if (barreiras.empty()) throw Falha("max() arg is an empty sequence", TipoErro::valor);
        Json pior = nullptr;
        for (const auto& [k, b] : barreiras.items()) {
            if (b.is_null()) {
                pior = nullptr;
                break;
            }
            if (pior.is_null() || b.get<int64_t>() > pior.get<int64_t>()) pior = b;
        }
        for (auto& [k, b] : barreiras.items()) b = pior;
    }
    return barreiras;
}

// ---- the runs ----

// Each unit's analysis, run at its barrier with its entries recorded, or the
// "erro" object of a unit that the search found no barrier for.
Json rodar_unidades(Contexto& ctx, const PedidoValidador& p, Preparadas& preparadas, const Json& barreiras) {
    Json resultados = Json::array();
    for (const Json& u : p.unidades) {
        Json barreira;
        if (!barreiras.empty()) {
            barreira = barreiras.at(nome_unidade(u));
        } else {
            const Json b = valor(*p.cfg, "barreira");
            barreira = verdadeiro(b) ? inteiro(b) : 0;
        }
        if (barreira.is_null()) {
            resultados.push_back(Json{{"erro", nome_unidade(u) + ": nenhuma barreira até " +
                                                   std::to_string(BARREIRA_MAX) + " segura " +
                                                   texto_valor(p.max_loss) + " LOSS MASTER"},
                                      {"mercados", u}});
            continue;
        }
        const int64_t b = barreira.get<int64_t>();
        Agrupador agrupador = agrupador_da_analise(ctx);
        Json r = preparadas.de(u, b).rodar(b, {.limites = false, .registrar = true, .destino = &agrupador});
        _preparar(ctx, r, std::move(agrupador));
        resultados.push_back(std::move(r));
    }
    return resultados;
}

}  // namespace

void Handler::_validador() {
    std::unique_lock trava(ctx_.TRAVA_BT, std::try_to_lock);
    if (!trava.owns_lock()) {
        _json(Json{{"erro", MSG_OCUPADO}}, 409);
        return;
    }
    try {
        const std::optional<Json> corpo = ler_corpo_validador(*this);
        if (!corpo) {
            _json(Json{{"erro", MSG_GRANDE}}, 413);
            return;
        }
        const Validador& bt = ctx_._backtest();
        PedidoValidador pedido_bt(*corpo);
        if (ctx_.config.site) ctx_.OCORR.esvaziar();  // the lists held go with the returned vector
        pedido_bt.ler_unidades_e_opcoes();
        if (ctx_.config.site)
            if (const auto recusa = recusa_do_site(pedido_bt)) {
                _json(Json{{"erro", *recusa}}, 413);
                return;
            }
        Preparadas preparadas(bt, pedido_bt);
        Json barreiras = buscar_barreiras(pedido_bt, preparadas);
        Json resultados = rodar_unidades(ctx_, pedido_bt, preparadas, barreiras);
        _json(Json{{"resultados", std::move(resultados)}, {"barreiras", std::move(barreiras)}});
    } catch (const std::exception& e) {
        if (escreveu_) throw;  // the answer has begun: nothing more can be said
        std::string msg = e.what();
        if (msg.empty()) msg = tipo_do_erro(e);
        _json(Json{{"erro", msg}}, 400);
    }
}

}  // namespace davu
