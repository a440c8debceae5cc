#include "validador/backtest/mercado.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>

#include "comum/erros.h"
#include "comum/memoria.h"
#include "comum/numeros.h"

namespace davu {

namespace {

// Correctly rounded double of 10^dec (the exact power when it fits, as the
// decimal price text reads back). A count whose power overflows a double has no
// price scale: it fails instead of turning every price into an infinity.
double potencia_dez(int64_t dec) {
    std::string t = "1e" + std::to_string(dec);
    double v = 0.0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || !(v > 0.0) || !std::isfinite(v))
        throw Falha("contagem de decimais fora do alcance: " + std::to_string(dec), TipoErro::valor);
    return v;
}

void conferir_simbolo(const std::string& sym) {
    if (!simbolo_de_arquivo(sym)) throw Falha("símbolo de mercado inválido: " + sym, TipoErro::valor);
}

}  // namespace

Mercado::Mercado(std::string s, const std::filesystem::path& base, std::optional<int64_t> ini,
                 std::optional<int64_t> fim)
    : sym(std::move(s)) {
    conferir_simbolo(sym);
    montar(ler_mercado((base / (sym + ".dvt")).string()), ini, fim);
}

Mercado::Mercado(std::string s, SerieTicks&& serie, std::optional<int64_t> ini, std::optional<int64_t> fim)
    : sym(std::move(s)) {
    montar(std::move(serie), ini, fim);
}

Mercado::Mercado(std::string s, const SerieTicks& serie, std::optional<int64_t> ini,
                 std::optional<int64_t> fim)
    : sym(std::move(s)) {
    montar(serie.epochs, serie.precos, serie.decimais, ini, fim);
}

Mercado::Mercado(std::string s, std::vector<int64_t> epochs, std::vector<int64_t> precos, int64_t decimais)
    : sym(std::move(s)) {
    if (epochs.size() != precos.size()) throw Falha("épocas e preços de tamanhos diferentes", TipoErro::valor);
    e = std::move(epochs);
    pi = std::move(precos);
    dec = decimais;
    T = static_cast<int64_t>(e.size());
    if (T > 0) derivar();
}

void Mercado::montar(const std::vector<int64_t>& ep, const std::vector<int64_t>& pr,
                     std::optional<int64_t> decimais, std::optional<int64_t> ini, std::optional<int64_t> fim) {
    const size_t n = std::min(ep.size(), pr.size());
    auto primeiro_ge = [&](int64_t x) {
        return static_cast<size_t>(std::lower_bound(ep.begin(), ep.begin() + static_cast<std::ptrdiff_t>(n), x) -
                                   ep.begin());
    };
    const size_t lo = ini ? primeiro_ge(*ini) : 0;
    const size_t hi = fim ? primeiro_ge(*fim) : n;
    if (lo < hi) {
        e.assign(ep.begin() + static_cast<std::ptrdiff_t>(lo), ep.begin() + static_cast<std::ptrdiff_t>(hi));
        pi.assign(pr.begin() + static_cast<std::ptrdiff_t>(lo), pr.begin() + static_cast<std::ptrdiff_t>(hi));
    }
    if (!decimais) throw Falha("contagem de decimais ausente no mercado " + sym, TipoErro::tipo);
    dec = *decimais;
    T = static_cast<int64_t>(e.size());
    if (T > 0) derivar();
}

void Mercado::montar(SerieTicks&& serie, std::optional<int64_t> ini, std::optional<int64_t> fim) {
    std::vector<int64_t>& ep = serie.epochs;
    std::vector<int64_t>& pr = serie.precos;
    const size_t n = std::min(ep.size(), pr.size());
    auto primeiro_ge = [&](int64_t x) {
        return static_cast<size_t>(std::lower_bound(ep.begin(), ep.begin() + static_cast<std::ptrdiff_t>(n), x) -
                                   ep.begin());
    };
    const size_t lo = ini ? primeiro_ge(*ini) : 0;
    const size_t hi = fim ? primeiro_ge(*fim) : n;
    if (!serie.decimais) throw Falha("contagem de decimais ausente no mercado " + sym, TipoErro::tipo);
    for (std::vector<int64_t>* v : {&ep, &pr}) {
        if (lo >= hi) {
            std::vector<int64_t>().swap(*v);
            continue;
        }
        v->resize(hi);
        v->erase(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(lo));
        if (v->size() < v->capacity()) v->shrink_to_fit();
    }
    e = std::move(ep);
    pi = std::move(pr);
    dec = *serie.decimais;
    T = static_cast<int64_t>(e.size());
    if (T > 0) derivar();
}

void Mercado::derivar() {
    const size_t n = static_cast<size_t>(T);
    const int64_t st = passo(sym);

    d = vetor_grande<int8_t>(n, 0);
    for (size_t t = 0; t < n; ++t) d[t] = static_cast<int8_t>(mod_piso(pi[t], 10));

    seg_ini.assign(1, 0);
    buracos.clear();
    for (size_t t = 1; t < n; ++t) {
        if (diferenca_circular(e[t], e[t - 1]) != st) {
            seg_ini.push_back(static_cast<int64_t>(t));
            buracos.push_back(e[t]);
        }
    }
    const size_t ns = seg_ini.size();
    seg_fim.resize(ns);
    for (size_t s = 0; s + 1 < ns; ++s) seg_fim[s] = seg_ini[s + 1] - 1;
    seg_fim[ns - 1] = T - 1;

    segid = vetor_grande<int32_t>(n, 0);
    pos = vetor_grande<int64_t>(n, 0);
    hlen = vetor_grande<int64_t>(n, 0);
    for (size_t s = 0; s < ns; ++s) {
        const int64_t a = seg_ini[s];
        for (int64_t t = a; t <= seg_fim[s]; ++t) {
            segid[static_cast<size_t>(t)] = static_cast<int32_t>(s);
            pos[static_cast<size_t>(t)] = t - a;
            hlen[static_cast<size_t>(t)] = std::min<int64_t>(t - a + 1, HIST_MAX);
        }
    }

    dir = vetor_grande<int8_t>(n, 0);
    dir[0] = NULO;
    for (size_t t = 1; t < n; ++t) dir[t] = static_cast<int8_t>((pi[t] > pi[t - 1]) - (pi[t] < pi[t - 1]));
    for (int64_t a : seg_ini) dir[static_cast<size_t>(a)] = NULO;

    _p.reset();
}

const std::vector<double>& Mercado::p() const {
    if (!_p) {
        if (T == 0) throw Falha("série sem ticks no período: " + sym, TipoErro::valor);
        const double div = potencia_dez(dec);
        std::vector<double> v = vetor_grande<double>(pi.size(), 0.0);
        for (size_t t = 0; t < pi.size(); ++t) v[t] = static_cast<double>(pi[t]) / div;
        _p = std::move(v);
    }
    return *_p;
}

void Mercado::liberar() {
    pos = {};
    hlen = {};
    dir = {};
    liberado_ = true;
}

}  // namespace davu
