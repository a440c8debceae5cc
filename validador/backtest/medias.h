#pragma once
// Moving averages whose value depends on where their window starts: SMA, EMA
// and MACD, as step algorithms that the window driver runs over each tick's
// window. The order of the floating-point operations is the app's.
#include <cstdint>

namespace davu {

enum class TipoMedia : uint8_t { SMA, EMA, MACD };

// A maker's result: the periods and smoothing factors of one indicator.
struct AlgoMedia {
    TipoMedia tipo = TipoMedia::SMA;
    int64_t n = 1;                // SMA / EMA period
    int64_t f = 1, s = 1, g = 1;  // MACD fast, slow, signal
    double a = 0.0;               // EMA factor 2 / (n + 1)
    double af = 0.0, as = 0.0, ag = 0.0;
    // Outputs per step: 1 (the average), or 2 for MACD (line, then signal).
    int nsaida() const { return tipo == TipoMedia::MACD ? 2 : 1; }
};

AlgoMedia _alg_sma(int64_t n);
AlgoMedia _alg_ema(int64_t n);
AlgoMedia _alg_macd(int64_t f, int64_t s, int64_t g);

// One EMA step at step k of the EMA's own run (e is ignored at k == 0): a running
// sum while seeding, the sum over n at k == n - 1, then a*x + (1-a)*e.
inline double _passo_ema(double e, double x, int64_t k, int64_t n, double a) {
    if (k < n) {
        e = (k == 0) ? x : e + x;
        return (k == n - 1) ? e / static_cast<double>(n) : e;
    }
    return (a * x) + ((1.0 - a) * e);
}

// Plain scalar run over one window x[0 .. nst-1]: after step k, out0[k] holds the
// first output and (MACD) out1[k] the second, NaN while there is no value yet.
// The reference every fast path is compared with.
void rodar_janela(const AlgoMedia& algo, const double* x, int64_t nst, double* out0, double* out1);

}  // namespace davu
