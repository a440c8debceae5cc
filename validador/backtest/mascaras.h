#pragma once
// What the per-tick byte masks share: byte vectors for the mask kernels (written
// once, compiled for AVX2 and for plain x86-64 like the indicator kernels), and
// the history test done on the readings instead of on `hlen`.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "validador/backtest/indicadores.h"
#include "validador/backtest/mercado.h"
#include "validador/backtest/tabelas.h"

namespace davu::bytes {

using b32 = int8_t __attribute__((vector_size(32)));  // AVX2 form
using b16 = int8_t __attribute__((vector_size(16)));  // plain x86-64 form

template <class B>
inline constexpr int LARGURA = sizeof(B);

// Results go through references: a function returning a 32-byte vector by value
// has another ABI without AVX, and GCC says so for every such template.
template <class B>
inline __attribute__((always_inline)) void ler(B& r, const void* p) {
    std::memcpy(&r, p, sizeof(B));
}
template <class B>
inline __attribute__((always_inline)) void gravar(void* p, const B& v) {
    std::memcpy(p, &v, sizeof(B));
}
template <class B>
inline __attribute__((always_inline)) void todos(B& r, int8_t x) {
    for (int i = 0; i < LARGURA<B>; ++i) r[i] = x;
}

}  // namespace davu::bytes

// A byte kernel nome_corpo<B>, compiled for AVX2 (B = b32) and plain x86-64 (b16).
#define DAVU_DESPACHO_BYTES(nome, params, args) \
    DAVU_DESPACHO_EM(::davu::bytes::b32, ::davu::bytes::b16, nome, params, args)

namespace davu {

// m[t] = 0 where hlen[t] < n, read off the readings: hlen[t] >= n exactly when
// the tick is at position n - 1 or later of its reading (n <= HIST_MAX), so only
// the first n - 1 ticks of every reading are touched.
inline void zerar_inicio_leituras(MascaraGatilhos& m, const Mercado& M, int64_t n) {
    if (n <= 1) return;
    if (n > HIST_MAX) {
        std::fill(m.begin(), m.end(), 0);
        return;
    }
    for (size_t s = 0; s < M.seg_ini.size(); ++s) {
        const int64_t a = M.seg_ini[s];
        const int64_t b = std::min(M.seg_fim[s] + 1, a + n - 1);
        std::fill(m.begin() + a, m.begin() + b, 0);
    }
}

}  // namespace davu
