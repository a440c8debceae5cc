/*
 * Groups the entry records of a run into occurrences and completes the result document with
 * counts, distribution, worst case and report. Entries are arrays read by position. One form of
 * _preparar receives the recorded list, finds index ranges with faixas and builds each occurrence
 * from them; the other takes figures already gathered by an Agrupador. Both fill a Campos and end
 * in completar, which stores the occurrences in the context's shared OCORR under a new id and then
 * writes the fields, with the report last.
 */
#include "server/analise.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "comum/datas.h"
#include "comum/erros.h"
#include "comum/texto.h"
#include "server/contexto.h"
#include "validador/backtest/relatorio.h"

namespace davu {

namespace {

bool comeca(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Text positions are read through their text form, whatever their type.
std::string campo_texto(const Json& e, size_t pos) { return texto_valor(e.at(pos)); }

double numero(const Json& v) {
    if (!v.is_number()) throw Falha("stake não numérico: " + texto_valor(v), TipoErro::tipo);
    return v.get<double>();
}

}  // namespace

namespace {

struct Faixa {
    size_t a, f;  // first and last entry, both included
};

// Returns ranges in ascending order that never overlap, each holding at least one MASTER entry.
// Phase texts are read once up front because the scans below compare them repeatedly.
std::vector<Faixa> faixas(const Json& ent) {
    if (!ent.is_array()) throw Falha("entradas não registradas (" + texto_valor(ent) + ")", TipoErro::tipo);
    const size_t n = ent.size();
    std::vector<std::string> ph(n);
    for (size_t k = 0; k < n; ++k) ph[k] = campo_texto(ent[k], 4);

    std::vector<Faixa> r;
    size_t i = 0;
    while (i < n) {
        // Entries outside a MASTER sequence are passed over here, so loss-virtual runs that lead
        // to no MASTER entry belong to no range.
        if (!comeca(ph[i], "LOSS MASTER") && !comeca(ph[i], "WIN MASTER")) {
            ++i;
            continue;
        }
        // Walking back cannot enter the previous range, because that one ends in a MASTER entry,
        // which stops the walk.
        size_t a = i;
        while (a > 0 && comeca(ph[a - 1], "loss virtual")) --a;
        size_t j = i;
        while (j < n && !comeca(ph[j], "WIN MASTER") && comeca(ph[j], "LOSS MASTER")) ++j;
        // For the phases loss virtual, loss virtual, LOSS MASTER, LOSS MASTER, WIN MASTER, i is 2,
        // a is 0 and j stops at 4, so f is 4. Without the win, f is 3. j - 1 is never below i,
        // since j only fails to advance when entry i is itself a win.
        const size_t f = (j < n && comeca(ph[j], "WIN MASTER")) ? j : j - 1;
        r.push_back({a, f});
        i = f + 1;
    }
    return r;
}

// The occurrence of entries a..f, copied from a const list, moved out of another.
template <typename Lista>
Json ocorrencia(Lista& ent, const Faixa& fx) {
    // These stay null unless the range has a MASTER entry, and they are dereferenced below without
    // a test; ranges from faixas meet that condition.
    const Json* primeiro = nullptr;
    const Json* ultimo = nullptr;
    const Json* maior = nullptr;
    double maior_v = 0;
    int64_t perdas = 0;
    for (size_t k = fx.a; k <= fx.f; ++k) {
        const Json& e = ent[k];
        if (campo_texto(e, 4).find("MASTER") == std::string::npos) continue;
        if (!primeiro) primeiro = &e;
        ultimo = &e;
        if (comeca(campo_texto(e, 6), "LOSS")) ++perdas;
        const double s = numero(e.at(5));
        // The strict comparison keeps the first of equal stakes, and testing for null lets the
        // first entry in whatever its stake.
        if (!maior || s > maior_v) {
            maior = &e;
            maior_v = s;
        }
    }
    Json oc = Json::object();
    oc["ini"] = primeiro->at(0);
    oc["sym"] = primeiro->at(1);
    oc["loss"] = perdas;
    oc["win"] = comeca(campo_texto(*ultimo, 6), "WIN");
    oc["maxStake"] = maior->at(5);
    // The pointers above lead into ent, so everything taken from them has to be copied before this
    // point: the loop below may move the entries away.
    Json lista = Json::array();
    lista.get_ref<Json::array_t&>().reserve(fx.f - fx.a + 1);
    for (size_t k = fx.a; k <= fx.f; ++k) {
        if constexpr (std::is_const_v<Lista>)
            lista.push_back(ent[k]);
        else
            lista.push_back(std::move(ent[k]));
    }
    oc["ent"] = std::move(lista);
    return oc;
}

}  // namespace

Json _ocorrencias(const Json& ent) {
    Json ocs = Json::array();
    // ent is const here, which selects the copying branch of ocorrencia.
    for (const Faixa& fx : faixas(ent)) ocs.push_back(ocorrencia(ent, fx));
    return ocs;
}

std::string novo_rid(const Analises& ocorr) {
    const std::string n = std::to_string(ocorr.tamanho());
    int64_t ms = agora_ms();
    // With the clock at 5000 and 3 analyses stored the id is "50003"; if that is taken, the next
    // try is "50013".
    std::string rid = std::to_string(ms) + n;
    // Two analyses within one millisecond (a full store keeps its size) would
    // share an id and the later would take over the earlier's occurrences.
    while (ocorr.contem(rid)) rid = std::to_string(++ms) + n;
    return rid;
}

namespace {

// What both forms of a run's entries give the analysis.
struct Campos {
    size_t n_ent = 0, n_ocorr = 0;
    std::map<int64_t, int64_t> dist;
    Json pior, ultimas;
};

// Stores the occurrences (when given) under a new id and completes `r`.
void completar(Analises& ocorr, Json& r, Campos&& c, Analises::Lista ocorrencias) {
    const std::string rid = novo_rid(ocorr);
    {
        std::vector<Analises::Lista> removidas;
        // Without a list nothing is stored, yet the result still carries its new id.
        if (ocorrencias) removidas = ocorr.inserir(rid, std::move(ocorrencias));
        // Evicted lists are released here, before the fields are computed.
    }

    r["rid"] = rid;
    r["n_entradas"] = static_cast<int64_t>(c.n_ent);
    r["n_ocorr"] = static_cast<int64_t>(c.n_ocorr);
    Json dist = Json::array();
    for (const auto& [l, n] : c.dist) dist.push_back(Json::array({l, n}));
    r["dist"] = std::move(dist);

    const Json& periodo = r.at("periodo");
    const int64_t p0 = periodo.at(0).get<int64_t>(), p1 = periodo.at(1).get<int64_t>();
    // The floor avoids a division by zero for an empty period. Half a day with 3 occurrences gives
    // 0.5 days and 6 per day; the rate uses the unrounded d.
    const double d = std::max(0.000000001, static_cast<double>(p1 - p0) / static_cast<double>(SEGUNDOS_DIA));
    r["dias"] = arredondar(d, 2);
    r["ocorr_dia"] = arredondar(static_cast<double>(c.n_ocorr) / d, 2);
    r["pior"] = std::move(c.pior);

    r["entradas"] = std::move(c.ultimas);
    // Runs last because the report is made from r, with the other fields already in place.
    r["texto"] = relatorio(r);
}

// Outside site mode every run is kept; in site mode a run of exactly ENTRADAS_MAX_SITE entries
// still is.
bool guardar(const Contexto& ctx, size_t n_ent) { return !(ctx.config.site && n_ent > ENTRADAS_MAX_SITE); }

}  // namespace

Agrupador agrupador_da_analise(const Contexto& ctx) {
    return Agrupador(ctx.config.site ? ENTRADAS_MAX_SITE : SIZE_MAX);
}

void _preparar(Contexto& ctx, Json& r) {
    Json ent = std::move(r.at("entradas"));
    r.erase("entradas");
    const std::vector<Faixa> fxs = faixas(ent);
    Campos c;
    c.n_ent = ent.size();
    // The last entries are copied first: grouping then moves entries into the occurrences.
    c.ultimas = Json::array();
    for (size_t k = c.n_ent > ENTRADAS_ANALISE ? c.n_ent - ENTRADAS_ANALISE : 0; k < c.n_ent; ++k)
        c.ultimas.push_back(ent[k]);
    Json ocs = Json::array();
    ocs.get_ref<Json::array_t&>().reserve(fxs.size());
    // ent is not const here, so entries are moved. That works because ranges do not overlap and
    // faixas has already read the phases.
    for (const Faixa& fx : fxs) ocs.push_back(ocorrencia(ent, fx));
    ent = nullptr;
    c.n_ocorr = ocs.size();

    const Json* pior = nullptr;
    for (const Json& oc : ocs) {
        const int64_t l = oc["loss"].get<int64_t>();
        ++c.dist[l];
        // Ties keep the earliest occurrence. The pointer leads into ocs, so its entries are copied
        // before ocs is moved into the store.
        if (!pior || l > (*pior)["loss"].get<int64_t>()) pior = &oc;
    }
    c.pior = pior ? (*pior)["ent"] : Json::array();
    const bool guardada = guardar(ctx, c.n_ent);
    completar(ctx.OCORR, r, std::move(c), guardada ? std::make_shared<const Ocorrencias>(std::move(ocs)) : nullptr);
}

void _preparar(Contexto& ctx, Json& r, Agrupador&& agrupador) {
    r.erase("entradas");
    // Closes the grouping before any of its figures are read.
    agrupador.terminar();
    Campos c;
    c.n_ent = agrupador.n_entradas();
    c.n_ocorr = agrupador.n_ocorr();
    c.dist = agrupador.dist();
    c.pior = agrupador.pior();
    c.ultimas = agrupador.ultimas();
    const bool guardada = agrupador.guardadas() && guardar(ctx, c.n_ent);
    // The occurrences are taken from the grouper as an rvalue, so this comes after its other
    // figures have been read.
    completar(ctx.OCORR, r, std::move(c),
              guardada ? std::make_shared<const Ocorrencias>(std::move(agrupador).ocorrencias()) : nullptr);
}

}  // namespace davu
