/*
 * Builds the parameters of the three averages and runs them step by step over one window. The
 * makers reject periods below 1 and work out the smoothing factors; rodar_janela then trusts them
 * and keeps its state in local variables, so a result depends only on the window passed in.
 */
#include "validador/backtest/medias.h"

#include <algorithm>
#include <limits>
#include <string>

#include "comum/erros.h"

namespace davu {

namespace {
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
double fator(int64_t n) {
    if (n < 1) throw Falha("período de indicador inválido: " + std::to_string(n), TipoErro::valor);
    return 2.0 / (static_cast<double>(n) + 1.0);
}
}  // namespace

AlgoMedia _alg_sma(int64_t n) {
    AlgoMedia r;
    r.tipo = TipoMedia::SMA;
    r.n = n;
    // Called only for its period check; an SMA has no smoothing factor.
    fator(n);
    return r;
}

AlgoMedia _alg_ema(int64_t n) {
    AlgoMedia r;
    r.tipo = TipoMedia::EMA;
    r.n = n;
    r.a = fator(n);
    return r;
}

AlgoMedia _alg_macd(int64_t f, int64_t s, int64_t g) {
    AlgoMedia r;
    r.tipo = TipoMedia::MACD;
    r.f = f;
    r.s = s;
    r.g = g;
    r.af = fator(f);
    r.as = fator(s);
    r.ag = fator(g);
    return r;
}

void rodar_janela(const AlgoMedia& al, const double* x, int64_t nst, double* out0, double* out1) {
    switch (al.tipo) {
        case TipoMedia::SMA: {
            const double dn = static_cast<double>(al.n);
            double s = 0.0;
            for (int64_t k = 0; k < nst; ++k) {
                // The new value is added before the old one is dropped, and that order fixes the
                // rounding. With n = 3 over 1, 2, 3, 4 the sum is 6 at k = 2 (average 2), then 10
                // - 1 = 9 (average 3).
                s = (k == 0) ? x[0] : s + x[k];
                if (k >= al.n) s = s - x[k - al.n];
                out0[k] = (k >= al.n - 1) ? s / dn : NaN;
            }
            break;
        }
        case TipoMedia::EMA: {
            double e = 0.0;
            for (int64_t k = 0; k < nst; ++k) {
                e = _passo_ema(e, x[k], k, al.n, al.a);
                out0[k] = (k >= al.n - 1) ? e : NaN;
            }
            break;
        }
        case TipoMedia::MACD: {
            // First step where both averages are seeded. The signal counts its own steps from
            // here: periods 12, 26 and 9 give the line from k = 25 and the signal from k = 33.
            const int64_t k0 = std::max(al.f, al.s) - 1;
            double ef = 0.0, es = 0.0, sg = 0.0;
            for (int64_t k = 0; k < nst; ++k) {
                ef = _passo_ema(ef, x[k], k, al.f, al.af);
                es = _passo_ema(es, x[k], k, al.s, al.as);
                double m = NaN, sv = NaN;
                if (k >= k0) {
                    m = ef - es;
                    sg = _passo_ema(sg, m, k - k0, al.g, al.ag);
                    if (k - k0 >= al.g - 1) sv = sg;
                }
                out0[k] = m;
                // out1 may be null when only the line is wanted.
                if (out1) out1[k] = sv;
            }
            break;
        }
    }
}

}  // namespace davu
