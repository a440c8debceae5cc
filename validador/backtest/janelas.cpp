/*
 * Computes each tick's average at the last two points of its own window, in two phases. While a
 * reading is still within its first H ticks the windows share one start, so fase1 fills them from
 * a single run. After that each window starts one tick later than the one before, and _janelas
 * runs them in groups of GRUPO lanes through the kernel chosen by nucleo. _janelas_escalar shares
 * fase1 and then runs one window at a time. The kernels must keep the scalar order of operations,
 * or the two stop matching bit for bit.
 */
#include "validador/backtest/janelas.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "comum/memoria.h"
#include "validador/backtest/indicadores.h"
#include "validador/backtest/tabelas.h"

namespace davu {

namespace {

using namespace lanes;
constexpr int64_t H = HIST_MAX;

// One EMA step on a group of lanes, the scalar _passo_ema in every lane.
template <class V, int NV = GRUPO / Vet<V>::L>
inline __attribute__((always_inline)) void ema_passo(V* e, const V* x, int64_t k, int64_t n, const V& dnv,
                                                     const V& av, const V& bv) {
    // The first point is copied, not added to zero, since 0.0 + -0.0 would lose the sign of a
    // negative zero.
    if (k == 0) {
        DAVU_LANES e[j] = x[j];
    } else if (k < n) {
        DAVU_LANES e[j] = e[j] + x[j];
    } else {
        // Keep this as two products and a sum: a rewrite such as e + a * (x - e) rounds
        // differently and breaks the equality with the scalar run.
        DAVU_LANES e[j] = (av * x[j]) + (bv * e[j]);
    }
    // The sum of the first n points becomes their mean here, and smoothing begins at step n. With
    // n = 3, steps 0 to 2 add and step 2 also divides by 3. With n = 1 the copy at step 0 is
    // divided by 1.
    if (k == n - 1)
        DAVU_LANES e[j] = e[j] / dnv;
}

// Lane l receives p[l], so loading from xb + k hands each window of the group its own k-th point:
// neighbouring windows start one tick apart. Nothing here checks bounds; the caller guarantees
// that all the lanes can be read.
template <class V, int NV = GRUPO / Vet<V>::L>
inline __attribute__((always_inline)) void carregar(V* x, const double* p) {
    constexpr int LARG = Vet<V>::L;
    DAVU_LANES DAVU_LOAD(x[j], p + j * LARG);
}

template <class V, int NV = GRUPO / Vet<V>::L>
inline __attribute__((always_inline)) void guardar(double* p, const V* x) {
    constexpr int LARG = Vet<V>::L;
    DAVU_LANES DAVU_STORE(p + j * LARG, x[j]);
}

// Phase-2 kernels: `ng` groups of GRUPO ticks; lane l of group i has its
// 600-point window at x + i*GRUPO + l. Steps 598 and 599 go to pen and ult.
DAVU_CORPO void nucleo_sma_corpo(const double* x, int64_t ng, int64_t n, double* ult, double* pen) {
    DAVU_VETOR(V);
    V dnv, nanv;
    espalhar(dnv, static_cast<double>(n));
    espalhar(nanv, NaN);
    for (int64_t i = 0; i < ng; ++i) {
        const double* xb = x + i * GRUPO;
        V s[NV], v[NV], w[NV];
        carregar(s, xb);
        int64_t k = 1;
        // Until step n there is nothing to drop from the sum. The cap at H - 2 leaves the last two
        // steps to the loop that stores results, even when n is larger than that.
        const int64_t so_soma = std::min<int64_t>(n, H - 2);
        for (; k < so_soma; ++k) {
            carregar(v, xb + k);
            DAVU_LANES s[j] = s[j] + v[j];
        }
        // Sliding part: with n = 3, step 3 adds point 3 and drops point 0, leaving points 1 to 3.
        // The sum is carried through the whole window instead of being rebuilt from the last n
        // points, because the rounding gathered on the way is part of the value.
        for (; k < H - 2; ++k) {
            carregar(v, xb + k);
            carregar(w, xb + k - n);
            DAVU_LANES s[j] = (s[j] + v[j]) - w[j];
        }
        // The last two steps test k against n because a long n may still be filling. With n = 600,
        // step 598 stores NaN and step 599 stores the mean of all 600 points; a larger n stores
        // NaN in both.
        for (; k < H; ++k) {
            carregar(v, xb + k);
            DAVU_LANES s[j] = s[j] + v[j];
            if (k >= n) {
                carregar(w, xb + k - n);
                DAVU_LANES s[j] = s[j] - w[j];
            }
            V r[NV];
            DAVU_LANES r[j] = (k >= n - 1) ? s[j] / dnv : nanv;
            guardar((k == H - 2 ? pen : ult) + i * GRUPO, r);
        }
    }
}
DAVU_DESPACHO(nucleo_sma, (const double* x, int64_t ng, int64_t n, double* ult, double* pen), (x, ng, n, ult, pen))

DAVU_CORPO void nucleo_ema_corpo(const double* x, int64_t ng, int64_t n, double a, double* ult, double* pen) {
    DAVU_VETOR(V);
    V dnv, av, bv, nanv;
    espalhar(dnv, static_cast<double>(n));
    espalhar(av, a);
    espalhar(bv, 1.0 - a);
    espalhar(nanv, NaN);
    for (int64_t i = 0; i < ng; ++i) {
        const double* xb = x + i * GRUPO;
        V e[NV], v[NV];
        DAVU_LANES e[j] = V{};
        int64_t k = 0;
        // Seed (running sum, then the mean at n - 1), kept apart from the smoothing loop.
        const int64_t semente = std::min<int64_t>(n, H - 2);
        for (; k < semente; ++k) {
            carregar(v, xb + k);
            ema_passo(e, v, k, n, dnv, av, bv);
        }
        // Runs only when the seed ended before H - 2. With a longer n it is skipped, and ema_passo
        // below finishes the seed or starts the smoothing.
        for (; k < H - 2; ++k) {
            carregar(v, xb + k);
            DAVU_LANES e[j] = (av * v[j]) + (bv * e[j]);
        }
        for (; k < H; ++k) {
            carregar(v, xb + k);
            ema_passo(e, v, k, n, dnv, av, bv);
            V r[NV];
            DAVU_LANES r[j] = (k >= n - 1) ? e[j] : nanv;
            guardar((k == H - 2 ? pen : ult) + i * GRUPO, r);
        }
    }
}
DAVU_DESPACHO(nucleo_ema, (const double* x, int64_t ng, int64_t n, double a, double* ult, double* pen),
              (x, ng, n, a, ult, pen))

DAVU_CORPO void nucleo_macd_corpo(const double* x, int64_t ng, const AlgoMedia& al, double* ult0, double* pen0,
                                  double* ult1, double* pen1) {
    // Two vectors of lanes at a time: three EMA states for more would not fit the registers.
    constexpr int NV = 2;
    // Four-wide vectors give parts of 8 ticks, two per group; two-wide vectors give parts of 4,
    // four per group. Either way PARTES * ng parts cover the same ng * GRUPO ticks.
    constexpr int MEIO = NV * Vet<V>::L;
    constexpr int PARTES = GRUPO / MEIO;
    // First step at which both averages have their means, hence the first MACD value. With f = 12
    // and s = 26 it is step 25.
    const int64_t k0 = std::max(al.f, al.s) - 1;
    V dfv, dsv, dgv, afv, asv, agv, bfv, bsv, bgv, nanv;
    espalhar(dfv, static_cast<double>(al.f));
    espalhar(dsv, static_cast<double>(al.s));
    espalhar(dgv, static_cast<double>(al.g));
    espalhar(afv, al.af);
    espalhar(asv, al.as);
    espalhar(agv, al.ag);
    espalhar(bfv, 1.0 - al.af);
    espalhar(bsv, 1.0 - al.as);
    espalhar(bgv, 1.0 - al.ag);
    espalhar(nanv, NaN);
    // From this step on all three EMAs are past their seeds: the plain smoothing loop.
    const int64_t estavel = (k0 >= H || al.g >= H) ? H - 2 : std::min<int64_t>(k0 + al.g, H - 2);
    for (int64_t i = 0; i < PARTES * ng; ++i) {
        const double* xb = x + i * MEIO;
        V ef[NV], es[NV], sg[NV], v[NV], m[NV];
        DAVU_LANES ef[j] = es[j] = sg[j] = m[j] = V{};
        int64_t k = 0;
        // The signal counts its own steps from k0. With periods 12, 26 and 9 its mean falls at
        // step 33, so this loop stops at 34 and the plain loop takes over. A period too long for
        // the window keeps this loop running up to H - 2.
        for (; k < estavel; ++k) {
            carregar<V, NV>(v, xb + k);
            ema_passo<V, NV>(ef, v, k, al.f, dfv, afv, bfv);
            ema_passo<V, NV>(es, v, k, al.s, dsv, asv, bsv);
            if (k >= k0) {
                DAVU_LANES m[j] = ef[j] - es[j];
                ema_passo<V, NV>(sg, m, k - k0, al.g, dgv, agv, bgv);
            }
        }
        for (; k < H - 2; ++k) {
            carregar<V, NV>(v, xb + k);
            DAVU_LANES {
                ef[j] = (afv * v[j]) + (bfv * ef[j]);
                es[j] = (asv * v[j]) + (bsv * es[j]);
                m[j] = ef[j] - es[j];
                sg[j] = (agv * m[j]) + (bgv * sg[j]);
            }
        }
        for (; k < H; ++k) {
            carregar<V, NV>(v, xb + k);
            ema_passo<V, NV>(ef, v, k, al.f, dfv, afv, bfv);
            ema_passo<V, NV>(es, v, k, al.s, dsv, asv, bsv);
            V rm[NV], rs[NV];
            if (k >= k0) {
                DAVU_LANES m[j] = ef[j] - es[j];
                ema_passo<V, NV>(sg, m, k - k0, al.g, dgv, agv, bgv);
                // The MACD line is valid from k0, but its signal needs g values of it, so for the
                // g - 1 steps before that the second output stays NaN while the first is already a
                // number.
                DAVU_LANES {
                    rm[j] = m[j];
                    rs[j] = (k - k0 >= al.g - 1) ? sg[j] : nanv;
                }
            } else {
                DAVU_LANES rm[j] = rs[j] = nanv;
            }
            guardar<V, NV>((k == H - 2 ? pen0 : ult0) + i * MEIO, rm);
            guardar<V, NV>((k == H - 2 ? pen1 : ult1) + i * MEIO, rs);
        }
    }
}
DAVU_DESPACHO(nucleo_macd,
              (const double* x, int64_t ng, const AlgoMedia& al, double* ult0, double* pen0, double* ult1,
               double* pen1),
              (x, ng, al, ult0, pen0, ult1, pen1))

void nucleo(const AlgoMedia& al, const double* x, int64_t ng, double* u0, double* p0, double* u1, double* p1) {
    // Only the MACD kernel writes u1 and p1; the other two never touch them, which is why the
    // caller may pass null there for a single output.
    switch (al.tipo) {
        case TipoMedia::SMA: nucleo_sma(x, ng, al.n, u0, p0); break;
        case TipoMedia::EMA: nucleo_ema(x, ng, al.n, al.a, u0, p0); break;
        case TipoMedia::MACD: nucleo_macd(x, ng, al, u0, p0, u1, p1); break;
    }
}

Janelas iniciar(const Mercado& M, const AlgoMedia& al) {
    const size_t T = static_cast<size_t>(M.T);
    Janelas r;
    // Filling with NaN matters: the first tick of a reading never gets a pen value, and ticks
    // outside the readings are not written at all.
    for (int k = 0; k < al.nsaida(); ++k) {
        r.ult.push_back(vetor_grande<double>(T, NaN));
        r.pen.push_back(vetor_grande<double>(T, NaN));
    }
    return r;
}

// Phase 1: positions 0..599 of every reading come from one run from the reading's start.
void fase1(const Mercado& M, const AlgoMedia& al, Janelas& r) {
    const std::vector<double>& p = M.p();
    const bool dois = al.nsaida() == 2;
    std::vector<double> o0(H), o1(H);
    for (size_t s = 0; s < M.seg_ini.size(); ++s) {
        const int64_t a = M.seg_ini[s];
        // A reading shorter than H gives a shorter run: 250 ticks give L = 250, and phase 2 then
        // has nothing to do for it.
        const int64_t L = std::min<int64_t>(M.seg_fim[s] - a + 1, H);
        rodar_janela(al, p.data() + a, L, o0.data(), dois ? o1.data() : nullptr);
        for (int64_t k = 0; k < L; ++k) {
            const size_t t = static_cast<size_t>(a + k);
            r.ult[0][t] = o0[static_cast<size_t>(k)];
            // The windows of ticks t and t - 1 both start at a, so the output at k - 1 is exactly
            // tick t's run stopped one point earlier.
            if (k >= 1) r.pen[0][t] = o0[static_cast<size_t>(k - 1)];
            if (dois) {
                r.ult[1][t] = o1[static_cast<size_t>(k)];
                if (k >= 1) r.pen[1][t] = o1[static_cast<size_t>(k - 1)];
            }
        }
    }
}

}  // namespace

Janelas _janelas(const Mercado& M, const AlgoMedia& al) {
    Janelas r = iniciar(M, al);
    if (M.T == 0) return r;
    fase1(M, al, r);
    const std::vector<double>& p = M.p();
    const bool dois = al.nsaida() == 2;
    double* u1 = dois ? r.ult[1].data() : nullptr;
    double* p1 = dois ? r.pen[1].data() : nullptr;
    std::vector<double> buf, tu0(GRUPO), tp0(GRUPO), tu1(GRUPO), tp1(GRUPO);
    for (size_t s = 0; s < M.seg_ini.size(); ++s) {
        const int64_t q = M.seg_ini[s] + H, b = M.seg_fim[s];
        // Readings of up to H ticks were completed by phase 1.
        if (q > b) continue;
        // q is the first tick whose window no longer starts with the reading, and base is where
        // that window starts. A reading from 1000 to 2000 gives q = 1600, base = 1001 and n = 401,
        // so 25 full groups and one tick left over. The full groups read no further than b.
        const int64_t n = b - q + 1, base = q - (H - 1);
        const int64_t ng = n / GRUPO;
        nucleo(al, p.data() + base, ng, r.ult[0].data() + q, r.pen[0].data() + q, u1 ? u1 + q : nullptr,
               p1 ? p1 + q : nullptr);
        const int64_t feito = ng * GRUPO, resto = n - feito;
        if (resto == 0) continue;
        // Last partial group: its windows copied into a zero-padded buffer; the
        // padding lanes are computed and thrown away.
        const int64_t ini = base + feito;
        // A group reads GRUPO + H - 1 points, which may run past the end of the series, so the
        // copy is cut at M.T and zeros fill the rest. In the example above, with the series ending
        // at 2000, ini is 1401: 600 points are copied and 15 zeros remain.
        const int64_t disp = std::min<int64_t>(M.T - ini, GRUPO + H - 1);
        buf.assign(static_cast<size_t>(GRUPO + H - 1), 0.0);
        std::copy(p.begin() + ini, p.begin() + ini + disp, buf.begin());
        nucleo(al, buf.data(), 1, tu0.data(), tp0.data(), tu1.data(), tp1.data());
        const size_t t0 = static_cast<size_t>(q + feito);
        // Only the first `resto` lanes lie wholly inside the reading. The others may have read
        // zeros or ticks of a following reading, and storing them would overwrite ticks that are
        // not theirs.
        for (int64_t l = 0; l < resto; ++l) {
            r.ult[0][t0 + static_cast<size_t>(l)] = tu0[static_cast<size_t>(l)];
            r.pen[0][t0 + static_cast<size_t>(l)] = tp0[static_cast<size_t>(l)];
            if (dois) {
                r.ult[1][t0 + static_cast<size_t>(l)] = tu1[static_cast<size_t>(l)];
                r.pen[1][t0 + static_cast<size_t>(l)] = tp1[static_cast<size_t>(l)];
            }
        }
    }
    return r;
}

Janelas _janelas_escalar(const Mercado& M, const AlgoMedia& al) {
    Janelas r = iniciar(M, al);
    if (M.T == 0) return r;
    fase1(M, al, r);
    const std::vector<double>& p = M.p();
    const bool dois = al.nsaida() == 2;
    std::vector<double> o0(H), o1(H);
    for (size_t s = 0; s < M.seg_ini.size(); ++s) {
        for (int64_t t = M.seg_ini[s] + H; t <= M.seg_fim[s]; ++t) {
            // Each window is run from its own first point, H - 1 ticks before t, and only its last
            // two outputs are kept. The cost is H steps per tick.
            rodar_janela(al, p.data() + t - (H - 1), H, o0.data(), dois ? o1.data() : nullptr);
            const size_t i = static_cast<size_t>(t);
            r.ult[0][i] = o0[H - 1];
            r.pen[0][i] = o0[H - 2];
            if (dois) {
                r.ult[1][i] = o1[H - 1];
                r.pen[1][i] = o1[H - 2];
            }
        }
    }
    return r;
}

}  // namespace davu
