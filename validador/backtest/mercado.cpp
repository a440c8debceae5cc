#include "validador/backtest/mercado.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "comum/arquivos.h"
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
    montar(ler_mercado(texto_caminho(base / (sym + ".dvt"))), ini, fim);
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

namespace {

// Cuts both arrays in place to the ticks with epoch in [ini, fim), keeping
// their capacity.
void cortar(std::vector<int64_t>& ep, std::vector<int64_t>& pr, std::optional<int64_t> ini,
            std::optional<int64_t> fim) {
    const size_t n = std::min(ep.size(), pr.size());
    auto primeiro_ge = [&](int64_t x) {
        return static_cast<size_t>(std::lower_bound(ep.begin(), ep.begin() + static_cast<std::ptrdiff_t>(n), x) -
                                   ep.begin());
    };
    const size_t lo = ini ? primeiro_ge(*ini) : 0;
    const size_t hi = fim ? primeiro_ge(*fim) : n;
    for (std::vector<int64_t>* v : {&ep, &pr}) {
        if (lo >= hi) {
            v->clear();
            continue;
        }
        v->resize(hi);
        v->erase(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(lo));
    }
}

// v.resize(n) where every element is written next: huge pages asked for when
// the array has to grow.
template <class V>
void dimensionar(V& v, size_t n) {
    if (v.capacity() < n) {
        V().swap(v);
        v.reserve(n);
        pedir_paginas_grandes(v.data(), n * sizeof(typename V::value_type));
    }
    v.resize(n);
}

}  // namespace

void Mercado::montar(SerieTicks&& serie, std::optional<int64_t> ini, std::optional<int64_t> fim) {
    if (!serie.decimais) throw Falha("contagem de decimais ausente no mercado " + sym, TipoErro::tipo);
    cortar(serie.epochs, serie.precos, ini, fim);
    for (std::vector<int64_t>* v : {&serie.epochs, &serie.precos})
        if (v->empty()) std::vector<int64_t>().swap(*v);
        else if (v->size() < v->capacity()) v->shrink_to_fit();
    e = std::move(serie.epochs);
    pi = std::move(serie.precos);
    dec = *serie.decimais;
    T = static_cast<int64_t>(e.size());
    if (T > 0) derivar();
}

void Mercado::carregar(std::string s, const std::filesystem::path& base, std::optional<int64_t> ini,
                       std::optional<int64_t> fim, LeitorDvt& leitor, bool com_epocas) {
    conferir_simbolo(s);
    sym = std::move(s);
    // Everything derived is stale from here on, whatever the reading gives.
    T = 0;
    p_feito_ = false;
    liberado_ = false;
    leitor.abrir(texto_caminho(base / (sym + ".dvt")));

    // Without the epochs, one array holds them and then the prices.
    std::vector<int64_t> ep = com_epocas ? std::move(e) : std::move(pi);
    std::vector<int64_t> pr = com_epocas ? std::move(pi) : std::vector<int64_t>();
    e.clear();
    pi.clear();
    leitor.epochs(ep);
    const size_t n = ep.size();
    auto primeiro_ge = [&](int64_t x) {
        return static_cast<size_t>(std::lower_bound(ep.begin(), ep.end(), x) - ep.begin());
    };
    const size_t lo = ini ? primeiro_ge(*ini) : 0;
    const size_t hi = std::max(lo, fim ? primeiro_ge(*fim) : n);
    auto cortar_em = [&](std::vector<int64_t>& v) {
        v.resize(std::min(hi, v.size()));
        v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(lo, v.size())));
    };
    cortar_em(ep);
    e = std::move(ep);
    T = static_cast<int64_t>(e.size());
    if (T > 0) derivar_leituras();
    if (!com_epocas) {
        pr = std::move(e);
        e.clear();
    }
    leitor.precos(pr);
    cortar_em(pr);
    pi = std::move(pr);
    if (!leitor.decimais()) {
        T = 0;
        throw Falha("contagem de decimais ausente no mercado " + sym, TipoErro::tipo);
    }
    dec = *leitor.decimais();
    if (T > 0) {
        derivar_precos();
    } else {
        for (auto* v : {&seg_ini, &seg_fim, &seg_e0, &seg_ult, &buracos}) v->clear();
        d.clear();
        dir.clear();
    }
}

void Mercado::reservar(size_t n, bool com_epocas) {
    auto em = [n](auto& v) {
        if (v.capacity() >= n) return;
        std::remove_reference_t<decltype(v)> w;
        w.reserve(n);
        pedir_paginas_grandes(w.data(), n * sizeof(w[0]));
        w.assign(v.begin(), v.end());
        v.swap(w);
    };
    if (com_epocas) em(e);
    em(pi);
    em(d);
    em(dir);
}

namespace {

// d[t] = pi[t] floor-modulo 10 and dir[t] = the sign of pi[t] - pi[t - 1]
// (dir[0] = NULO), through pointers that the byte stores cannot alias.
void digitos_e_direcoes(const int64_t* __restrict p, int8_t* __restrict d, int8_t* __restrict dir, size_t n) {
    for (size_t t = 0; t < n; ++t) {
        const int64_t r = p[t] % 10;
        d[t] = static_cast<int8_t>(r + ((r >> 63) & 10));
    }
    if (n > 0) dir[0] = NULO;
    for (size_t t = 1; t < n; ++t) dir[t] = static_cast<int8_t>((p[t] > p[t - 1]) - (p[t] < p[t - 1]));
}

}  // namespace

void Mercado::derivar() {
    derivar_leituras();
    derivar_precos();
}

void Mercado::derivar_leituras() {
    const size_t n = static_cast<size_t>(T);
    const int64_t st = passo(sym);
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
    seg_e0.resize(ns);
    seg_ult.resize(ns);
    for (size_t s = 0; s < ns; ++s) {
        seg_e0[s] = e[static_cast<size_t>(seg_ini[s])];
        seg_ult[s] = e[static_cast<size_t>(seg_fim[s])];
    }
}

void Mercado::derivar_precos() {
    const size_t n = static_cast<size_t>(T);

    dimensionar(d, n);
    dimensionar(dir, n);
    digitos_e_direcoes(pi.data(), d.data(), dir.data(), n);
    for (int64_t a : seg_ini) dir[static_cast<size_t>(a)] = NULO;

    p_feito_ = false;
    liberado_ = false;
}

const std::vector<double>& Mercado::p() const {
    if (!p_feito_) {
        if (T == 0) throw Falha("série sem ticks no período: " + sym, TipoErro::valor);
        const double div = potencia_dez(dec);
        dimensionar(_p, pi.size());
        for (size_t t = 0; t < pi.size(); ++t) _p[t] = static_cast<double>(pi[t]) / div;
        p_feito_ = true;
    }
    return _p;
}

void Mercado::liberar() {
    dir = {};
    liberado_ = true;
}

}  // namespace davu
