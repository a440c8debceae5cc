#include "validador/backtest/janelas.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "comum/memoria.h"
#include "validador/backtest/indicadores.h"
#include "validador/backtest/tabelas.h"

namespace davu {

namespace {

using namespace lanes;
constexpr int64_t H = HIST_MAX;

// Ticks per group of each window kernel. A step of an EMA or an SMA is a chain of
// two dependent operations (6 cycles where each takes 3), and the processor
// starts two multiplies and two adds a cycle: the groups hold enough independent
// 4-wide chains to keep the pipes busy through that latency, with some slack,
// and few enough to stay in the 16 vector registers.
constexpr int G_SMA = 32;   // 8 chains of two adds
constexpr int G_EMA = 32;   // 8 chains of a multiply and an add (4 of 2 lanes in the plain form), plus the off-chain multiply
constexpr int G_MACD = 24;  // three EMA states a lane: 3 chains at a time, twice
constexpr int grupo_de(TipoMedia t) { return t == TipoMedia::SMA ? G_SMA : t == TipoMedia::EMA ? G_EMA : G_MACD; }

// One EMA step on a group of lanes, the scalar _passo_ema in every lane.
template <class V, int NV>
inline __attribute__((always_inline)) void ema_passo(V (&e)[NV], const V (&x)[NV], int64_t k, int64_t n, const V& dnv,
                                                     const V& av, const V& bv) {
    if (k == 0) {
        DAVU_LANES e[j] = x[j];
    } else if (k < n) {
        DAVU_LANES e[j] = e[j] + x[j];
    } else {
        DAVU_LANES e[j] = (av * x[j]) + (bv * e[j]);
    }
    if (k == n - 1)
        DAVU_LANES e[j] = e[j] / dnv;
}

template <class V, int NV>
inline __attribute__((always_inline)) void carregar(V (&x)[NV], const double* p) {
    constexpr int LARG = Vet<V>::L;
    DAVU_LANES DAVU_LOAD(x[j], p + j * LARG);
}

template <class V, int NV>
inline __attribute__((always_inline)) void guardar(double* p, const V (&x)[NV]) {
    constexpr int LARG = Vet<V>::L;
    DAVU_LANES DAVU_STORE(p + j * LARG, x[j]);
}

// Phase-2 kernels: `ng` groups of G ticks; lane l of group i has its
// 600-point window at x + i*G + l. Steps 598 and 599 go to pen and ult.
// f(integral_constant<int, I>) for I = 0 .. N-1, unrolled at compile time.
template <int N, class F, int... I>
inline __attribute__((always_inline)) void cada_(F&& f, std::integer_sequence<int, I...>) {
    (f(std::integral_constant<int, I>{}), ...);
}
template <int N, class F>
inline __attribute__((always_inline)) void cada(F&& f) {
    cada_<N>(f, std::make_integer_sequence<int, N>{});
}

// One skewed sub-group of the SMA, every step of every vector tested on its own
// (periods too long for a steady stretch of steps).
template <class V, int NV>
inline __attribute__((always_inline)) void sma_desalinhada(const double* xb, int64_t n, double* ub, double* pb) {
    constexpr int LARG = Vet<V>::L;
    constexpr int64_t ATRASO = (NV - 1) * LARG;
    V dnv, nanv;
    espalhar(dnv, static_cast<double>(n));
    espalhar(nanv, NaN);
    V s[NV];
    DAVU_LANES s[j] = V{};
    for (int64_t tau = 0; tau < H + ATRASO; ++tau) {
        V ent, sai{};
        DAVU_LOAD(ent, xb + tau);
        if (tau >= n) DAVU_LOAD(sai, xb + tau - n);
        DAVU_LANES {
            const int64_t k = tau - j * LARG;
            if (k >= 0 && k < H) {
                if (k == 0) s[j] = ent;
                else if (k < n) s[j] = s[j] + ent;
                else s[j] = (s[j] + ent) - sai;
                if (k >= H - 2) {
                    const V r = (k >= n - 1) ? s[j] / dnv : nanv;
                    DAVU_STORE((k == H - 2 ? pb : ub) + j * LARG, r);
                }
            }
        }
    }
}

// The SMA reads two prices a step (the one that enters and the one that leaves)
// for every vector of lanes: twice the loads of its adds, more than the load
// ports take. So the vectors of a group run skewed: vector j is L*j steps behind
// vector 0 (L lanes a vector), and at time tau every vector reads the same two
// vectors of prices, x[tau ..] entering and x[tau - n ..] leaving. Every lane
// still makes exactly its own window's sequence of operations. One function of
// some 80 lines: the skewed start, the steady state and the drain work on the
// same vectors of sums, held in registers across the three.
DAVU_CORPO void nucleo_sma_corpo(const double* x, int64_t ng, int64_t n, double* ult, double* pen) {
    constexpr int LARG = Vet<V>::L;
    constexpr int NV = 8;
    constexpr int SUB = G_SMA / (NV * LARG);  // skewed sub-groups per group
    static_assert(SUB * NV * LARG == G_SMA);
    constexpr int64_t ATRASO = (NV - 1) * LARG;  // steps the last vector runs behind the first
    V dnv, nanv;
    espalhar(dnv, static_cast<double>(n));
    espalhar(nanv, NaN);
    // Steps in which every vector adds and subtracts and none records (a period
    // beyond the window, up to INT64_MAX, only ever adds).
    const int64_t reg_ini = std::clamp<int64_t>(n, 1, H) + ATRASO, reg_fim = H - 2;
    for (int64_t i = 0; i < ng * SUB; ++i) {
        const double* xb = x + i * NV * LARG;
        double* ub = ult + i * NV * LARG;
        double* pb = pen + i * NV * LARG;
        if (reg_ini > reg_fim) {
            // A period too long for a steady stretch: every step as its own case.
            sma_desalinhada<V, NV>(xb, n, ub, pb);
            continue;
        }
        V s[NV];
        DAVU_LANES s[j] = V{};
        // Start, tau = 0 .. ATRASO: vector m takes its first price at tau = m*LARG.
        // Which vectors step, and how, is known at compile time; only k < n is not.
        cada<NV>([&](auto M) __attribute__((always_inline)) {
            cada<LARG>([&](auto R) __attribute__((always_inline)) {
                constexpr int64_t tau = M * LARG + R;
                if constexpr (tau <= ATRASO) {
                    V ent, sai{};
                    DAVU_LOAD(ent, xb + tau);
                    if (tau >= n) DAVU_LOAD(sai, xb + tau - n);
                    cada<NV>([&](auto J) __attribute__((always_inline)) {
                        constexpr int64_t k = tau - J * LARG;
                        if constexpr (k == 0) {
                            s[J] = ent;
                        } else if constexpr (k > 0) {
                            if (k < n) s[J] = s[J] + ent;
                            else s[J] = (s[J] + ent) - sai;
                        }
                    });
                }
            });
        });
        // Then every vector has started; vector j begins to subtract at tau = n + j*LARG.
        int64_t tau = ATRASO + 1;
        cada<NV>([&](auto M) __attribute__((always_inline)) {
            const int64_t ate = std::min<int64_t>(n + M * LARG, reg_ini);
            for (; tau < ate; ++tau) {
                V ent, sai{};
                DAVU_LOAD(ent, xb + tau);
                if constexpr (M > 0) DAVU_LOAD(sai, xb + tau - n);
                cada<NV>([&](auto J) __attribute__((always_inline)) {
                    if constexpr (J < M) s[J] = (s[J] + ent) - sai;
                    else s[J] = s[J] + ent;
                });
            }
        });
        for (tau = reg_ini; tau < reg_fim; ++tau) {
            V ent, sai;
            DAVU_LOAD(ent, xb + tau);
            DAVU_LOAD(sai, xb + tau - n);
            DAVU_LANES s[j] = (s[j] + ent) - sai;
        }
        // End, tau = 598 ..: vector m records at its steps 598 and 599; the vectors
        // before it go on with steps nobody reads.
        cada<NV>([&](auto M) __attribute__((always_inline)) {
            cada<LARG>([&](auto R) __attribute__((always_inline)) {
                constexpr int64_t t = H - 2 + M * LARG + R;
                if constexpr (t < H + ATRASO) {
                    V ent, sai;
                    DAVU_LOAD(ent, xb + t);
                    DAVU_LOAD(sai, xb + t - n);
                    DAVU_LANES s[j] = (s[j] + ent) - sai;
                    if constexpr (R <= 1) {
                        const V r = (H - 2 + R >= n - 1) ? s[M] / dnv : nanv;
                        DAVU_STORE((R == 0 ? pb : ub) + M * LARG, r);
                    }
                }
            });
        });
    }
}
DAVU_DESPACHO(nucleo_sma, (const double* x, int64_t ng, int64_t n, double* ult, double* pen), (x, ng, n, ult, pen))

DAVU_CORPO void nucleo_ema_corpo(const double* x, int64_t ng, int64_t n, double a, double* ult, double* pen) {
    // 8 vectors at a time in the 4-wide form; the 2-wide one has no memory operands
    // for unaligned prices and runs out of its 16 registers there, so 4 vectors,
    // a group being then four sub-groups of 8 ticks.
    constexpr int NV = Vet<V>::L == 4 ? 8 : 4, G = NV * Vet<V>::L;
    static_assert(G_EMA % G == 0);
    ng *= G_EMA / G;
    V dnv, av, bv, nanv;
    espalhar(dnv, static_cast<double>(n));
    espalhar(av, a);
    espalhar(bv, 1.0 - a);
    espalhar(nanv, NaN);
    for (int64_t i = 0; i < ng; ++i) {
        const double* xb = x + i * G;
        V e[NV], v[NV];
        DAVU_LANES e[j] = V{};
        int64_t k = 0;
        // Seed (running sum, then the mean at n - 1), kept apart from the smoothing loop.
        const int64_t semente = std::min<int64_t>(n, H - 2);
        for (; k < semente; ++k) {
            carregar(v, xb + k);
            ema_passo(e, v, k, n, dnv, av, bv);
        }
        for (; k < H - 2; ++k) {
            carregar(v, xb + k);
            DAVU_LANES e[j] = (av * v[j]) + (bv * e[j]);
        }
        for (; k < H; ++k) {
            carregar(v, xb + k);
            ema_passo(e, v, k, n, dnv, av, bv);
            V r[NV];
            DAVU_LANES r[j] = (k >= n - 1) ? e[j] : nanv;
            guardar((k == H - 2 ? pen : ult) + i * G, r);
        }
    }
}
DAVU_DESPACHO(nucleo_ema, (const double* x, int64_t ng, int64_t n, double a, double* ult, double* pen),
              (x, ng, n, a, ult, pen))

DAVU_CORPO void nucleo_macd_corpo(const double* x, int64_t ng, const AlgoMedia& al, double* ult0, double* pen0,
                                  double* ult1, double* pen1) {
    // Three 4-wide vectors of lanes at a time: six multiplies a step keep the two
    // multiply pipes busy 3 cycles per vector, so two vectors would just cover
    // the 6-cycle chain and three leave slack. More EMA states would not fit the
    // registers, nor three vectors' worth in the 2-wide form.
    constexpr int NV = Vet<V>::L == 4 ? 3 : 2;
    constexpr int MEIO = NV * Vet<V>::L;
    constexpr int PARTES = G_MACD / MEIO;
    static_assert(PARTES * MEIO == G_MACD);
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
    const int64_t G = grupo_de(al.tipo);
    std::vector<double> buf, tu0(G), tp0(G), tu1(G), tp1(G);
    for (size_t s = 0; s < M.seg_ini.size(); ++s) {
        const int64_t q = M.seg_ini[s] + H, b = M.seg_fim[s];
        if (q > b) continue;
        const int64_t n = b - q + 1, base = q - (H - 1);
        const int64_t ng = n / G;
        nucleo(al, p.data() + base, ng, r.ult[0].data() + q, r.pen[0].data() + q, u1 ? u1 + q : nullptr,
               p1 ? p1 + q : nullptr);
        const int64_t feito = ng * G, resto = n - feito;
        if (resto == 0) continue;
        // Last partial group: its windows copied into a zero-padded buffer; the
        // padding lanes are computed and thrown away.
        const int64_t ini = base + feito;
        const int64_t disp = std::min<int64_t>(M.T - ini, G + H - 1);
        buf.assign(static_cast<size_t>(G + H - 1), 0.0);
        std::copy(p.begin() + ini, p.begin() + ini + disp, buf.begin());
        nucleo(al, buf.data(), 1, tu0.data(), tp0.data(), tu1.data(), tp1.data());
        const size_t t0 = static_cast<size_t>(q + feito);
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
