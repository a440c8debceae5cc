/*
 * Computes Bollinger bands and RSI for every tick whose full window exists, and leaves NaN
 * elsewhere. _bb and _rsi check the period, fill the outputs with NaN and hand por_grupos a lambda
 * around a kernel that treats GRUPO neighbouring ticks at once. por_grupos runs the whole groups
 * directly on the price series, then the remainder on a padded copy. The _escalar versions do the
 * same arithmetic one tick at a time; the order of the additions is the same in both, since
 * another order could round differently.
 */
#include "validador/backtest/bandas.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "comum/erros.h"
#include "comum/memoria.h"

#include "validador/backtest/indicadores.h"

namespace davu {

namespace {

using namespace lanes;

// Lane l of group i holds tick t0 + i*GRUPO + l, its window at x + i*GRUPO + l.
DAVU_CORPO void nucleo_bb_corpo(const double* x, int64_t ng, int64_t n, double kdev, double* media, double* sup,
                                double* inf) {
    DAVU_VETOR(V);
    V dnv, kv;
    espalhar(dnv, static_cast<double>(n));
    espalhar(kv, kdev);
    double var[GRUPO];
    for (int64_t i = 0; i < ng; ++i) {
        const double* xb = x + i * GRUPO;
        V s[NV], v[NV], w[NV];
        DAVU_LANES s[j] = V{};
        for (int64_t k = 0; k < n; ++k) {
            // Lane l reads xb[k + l]: at k = 2, lane 5 reads xb[7]. The last read is xb[n + GRUPO
            // - 2], so that much must exist behind xb.
            DAVU_LANES DAVU_LOAD(w[j], xb + k + j * LARG);
            DAVU_LANES s[j] = s[j] + w[j];
        }
        DAVU_LANES s[j] = s[j] / dnv;
        DAVU_LANES v[j] = V{};
        // Needs a second pass because the deviations are taken from the finished mean. Dividing by
        // n, not n - 1, gives the population variance.
        for (int64_t k = 0; k < n; ++k) {
            DAVU_LANES DAVU_LOAD(w[j], xb + k + j * LARG);
            DAVU_LANES {
                const V dl = w[j] - s[j];
                v[j] = v[j] + dl * dl;
            }
        }
        DAVU_LANES {
            v[j] = v[j] / dnv;
            DAVU_STORE(var + j * LARG, v[j]);
        }
        // The roots are taken one lane at a time in the plain array, which is then loaded back
        // into vectors.
        for (int l = 0; l < GRUPO; ++l) var[l] = std::sqrt(var[l]);
        DAVU_LANES {
            DAVU_LOAD(w[j], var + j * LARG);
            const V d = kv * w[j];
            const V up = s[j] + d, lo = s[j] - d;
            DAVU_STORE(media + i * GRUPO + j * LARG, s[j]);
            DAVU_STORE(sup + i * GRUPO + j * LARG, up);
            DAVU_STORE(inf + i * GRUPO + j * LARG, lo);
        }
    }
}
DAVU_DESPACHO(nucleo_bb,
              (const double* x, int64_t ng, int64_t n, double kdev, double* media, double* sup, double* inf),
              (x, ng, n, kdev, media, sup, inf))

// Lane l's n + 1 prices start at x + i*GRUPO + l.
DAVU_CORPO void nucleo_rsi_corpo(const double* x, int64_t ng, int64_t n, double* out) {
    DAVU_VETOR(V);
    V dnv, cem, um;
    espalhar(dnv, static_cast<double>(n));
    espalhar(cem, 100.0);
    espalhar(um, 1.0);
    const V zero{};
    for (int64_t i = 0; i < ng; ++i) {
        const double* xb = x + i * GRUPO;
        V g[NV], l[NV], a[NV], b[NV];
        DAVU_LANES g[j] = l[j] = zero;
        // `a` carries the previous price of each lane, so each step loads only the newer one.
        DAVU_LANES DAVU_LOAD(a[j], xb + j * LARG);
        for (int64_t k = 0; k < n; ++k) {
            DAVU_LANES DAVU_LOAD(b[j], xb + k + 1 + j * LARG);
            // Both sides are computed and each lane selects its own. A fall has negative d, so
            // subtracting it makes l grow; an unchanged price lands on the loss side and adds
            // zero.
            DAVU_LANES {
                const V d = b[j] - a[j];
                const auto pos = d > zero;
                g[j] = pos ? g[j] + d : g[j];
                l[j] = pos ? l[j] : l[j] - d;
                a[j] = b[j];
            }
        }
        // The division runs in all lanes, even where lm is zero; the select then replaces that
        // result with 100, also for a flat window. With n = 2 and changes +3 and -1, gm = 1.5 and
        // lm = 0.5, giving 100 - 100 / 4 = 75.
        DAVU_LANES {
            const V gm = g[j] / dnv, lm = l[j] / dnv;
            const V q = cem - cem / (um + gm / lm);
            const V r = (lm == zero) ? cem : q;
            DAVU_STORE(out + i * GRUPO + j * LARG, r);
        }
    }
}
DAVU_DESPACHO(nucleo_rsi, (const double* x, int64_t ng, int64_t n, double* out), (x, ng, n, out))

// Runs `nucleo` over ticks t0 .. T-1 whose windows start `antes` ticks earlier
// (each window holds `largura` prices); the last partial group goes through a
// zero-padded copy whose extra lanes are discarded.
template <class F>
void por_grupos(const std::vector<double>& p, int64_t t0, int64_t antes, int64_t largura, int nsai,
                std::vector<double>* const* saidas, F nucleo) {
    const int64_t T = static_cast<int64_t>(p.size());
    if (t0 >= T) return;
    // With T = 100, t0 = 19 and groups of 8, n = 81 gives ten whole groups and a remainder of one
    // tick.
    const int64_t n = T - t0, ng = n / GRUPO;
    double* o[3] = {nullptr, nullptr, nullptr};
    for (int s = 0; s < nsai; ++s) o[s] = saidas[s]->data() + t0;
    // Needs antes <= t0, or the pointer would start before the series; both callers pass them
    // equal. Outputs beyond nsai are null, so the kernel wrapper must ignore them.
    nucleo(p.data() + t0 - antes, ng, o[0], o[1], o[2]);
    const int64_t feito = ng * GRUPO, resto = n - feito;
    if (resto == 0) return;
    const int64_t ini = t0 - antes + feito;
    // Room for all the lanes' windows: the copy brings resto + antes prices, and with antes =
    // largura - 1 and resto < GRUPO that always fits.
    std::vector<double> buf(static_cast<size_t>(GRUPO + largura), 0.0);
    std::copy(p.begin() + ini, p.end(), buf.begin());
    std::vector<double> b[3] = {std::vector<double>(GRUPO), std::vector<double>(GRUPO), std::vector<double>(GRUPO)};
    nucleo(buf.data(), 1, b[0].data(), b[1].data(), b[2].data());
    // Only the first `resto` lanes have windows made wholly of real prices; the others reach into
    // the padding.
    for (int s = 0; s < nsai; ++s)
        for (int64_t l = 0; l < resto; ++l)
            (*saidas[s])[static_cast<size_t>(t0 + feito + l)] = b[s][static_cast<size_t>(l)];
}

// A period below 1 would leave an empty window and, at zero, a division by zero.
void periodo_valido(int64_t n) {
    if (n < 1) throw Falha("período de indicador inválido: " + std::to_string(n), TipoErro::valor);
}

// Ticks without a window hold NaN in both var and media, so their bands stay NaN.
void bandas_de(Bandas& r, const std::vector<double>& var, double kdev) {
    for (size_t t = 0; t < var.size(); ++t) {
        const double sd = std::sqrt(var[t]);
        r.superior[t] = r.media[t] + kdev * sd;
        r.inferior[t] = r.media[t] - kdev * sd;
    }
}

}  // namespace

Bandas _bb(const Mercado& M, int64_t n, double kdev) {
    periodo_valido(n);
    const std::vector<double>& p = M.p();
    const size_t T = p.size();
    Bandas r{vetor_grande<double>(T, NaN), vetor_grande<double>(T, NaN), vetor_grande<double>(T, NaN)};
    // n equal to T is still allowed and gives one value, at the last tick.
    if (n > static_cast<int64_t>(T)) return r;
    // Before tick n - 1 the window reaches before the series: NaN.
    std::vector<double>* saidas[3] = {&r.media, &r.superior, &r.inferior};
    por_grupos(p, n - 1, n - 1, n, 3, saidas, [n, kdev](const double* x, int64_t ng, double* m, double* up, double* lo) {
        nucleo_bb(x, ng, n, kdev, m, up, lo);
    });
    return r;
}

std::vector<double> _rsi(const Mercado& M, int64_t n) {
    periodo_valido(n);
    const std::vector<double>& p = M.p();
    std::vector<double> r = vetor_grande<double>(p.size(), NaN);
    // n changes need n + 1 prices, so unlike in _bb a period equal to the series length already
    // gives no value.
    if (n >= static_cast<int64_t>(p.size())) return r;
    // The oldest change of tick t is p[t-n+1] - p[t-n]: NaN before tick n.
    std::vector<double>* saidas[3] = {&r, nullptr, nullptr};
    por_grupos(p, n, n, n + 1, 1, saidas,
               [n](const double* x, int64_t ng, double* o, double*, double*) { nucleo_rsi(x, ng, n, o); });
    return r;
}

Bandas _bb_escalar(const Mercado& M, int64_t n, double kdev) {
    periodo_valido(n);
    const std::vector<double>& p = M.p();
    const int64_t T = static_cast<int64_t>(p.size());
    const double dn = static_cast<double>(n);
    Bandas r{vetor_grande<double>(p.size(), NaN), vetor_grande<double>(p.size(), NaN),
             vetor_grande<double>(p.size(), NaN)};
    std::vector<double> var = vetor_grande<double>(p.size(), NaN);
    // Starting at n - 1 keeps the oldest index, t - n + 1, from going below zero.
    for (int64_t t = n - 1; t < T; ++t) {
        double s = 0.0;
        for (int64_t j = 0; j < n; ++j) s = s + p[static_cast<size_t>(t - n + 1 + j)];
        const double m = s / dn;
        double v = 0.0;
        for (int64_t j = 0; j < n; ++j) {
            const double dl = p[static_cast<size_t>(t - n + 1 + j)] - m;
            v = v + dl * dl;
        }
        r.media[static_cast<size_t>(t)] = m;
        var[static_cast<size_t>(t)] = v / dn;
    }
    bandas_de(r, var, kdev);
    return r;
}

std::vector<double> _rsi_escalar(const Mercado& M, int64_t n) {
    periodo_valido(n);
    const std::vector<double>& p = M.p();
    const int64_t T = static_cast<int64_t>(p.size());
    const double dn = static_cast<double>(n);
    std::vector<double> r = vetor_grande<double>(p.size(), NaN);
    for (int64_t t = n; t < T; ++t) {
        double g = 0.0, l = 0.0;
        // Runs from the oldest change to the newest, as the kernel does, to keep the rounding of
        // the sums alike.
        for (int64_t lag = n - 1; lag >= 0; --lag) {
            const double d = p[static_cast<size_t>(t - lag)] - p[static_cast<size_t>(t - lag - 1)];
            if (d > 0) g = g + d;
            else l = l - d;
        }
        g = g / dn;
        l = l / dn;
        r[static_cast<size_t>(t)] = (l == 0.0) ? 100.0 : 100.0 - 100.0 / (1.0 + g / l);
    }
    return r;
}

}  // namespace davu
