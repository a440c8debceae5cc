#pragma once
// What the indicator kernels share: neighbouring ticks' windows are computed
// side by side as vector lanes, each lane doing exactly the scalar sequence of
// operations (no reassociation, no fused multiply-add), so every value is the
// scalar value to the last bit.
#include <limits>
#include <type_traits>

namespace davu::lanes {

using v4 = double __attribute__((vector_size(32)));  // AVX2 form
using v2 = double __attribute__((vector_size(16)));  // plain x86-64 (SSE2) form
// The same vectors read from / written to any double address.
using v4u = double __attribute__((vector_size(32), aligned(8), may_alias));
using v2u = double __attribute__((vector_size(16), aligned(8), may_alias));

template <class V>
struct Vet;
template <>
struct Vet<v4> {
    using U = v4u;
    static constexpr int L = 4;
};
template <>
struct Vet<v2> {
    using U = v2u;
    static constexpr int L = 2;
};

// Ticks per group: GRUPO / L independent vectors hide the latency of each chain.
inline constexpr int GRUPO = 16;
inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Every lane set to x (element by element, so -0.0 and NaN stay as they are).
template <class V>
inline __attribute__((always_inline)) void espalhar(V& r, double x) {
    for (int i = 0; i < Vet<V>::L; ++i) r[i] = x;
}

#define DAVU_TIPO(x) std::remove_cv_t<std::remove_reference_t<decltype(x)>>
#define DAVU_LOAD(dst, ptr) ((dst) = *reinterpret_cast<const typename ::davu::lanes::Vet<DAVU_TIPO(dst)>::U*>(ptr))
#define DAVU_STORE(ptr, src) (*reinterpret_cast<typename ::davu::lanes::Vet<DAVU_TIPO(src)>::U*>(ptr) = (src))
// Inside a kernel body: LARG doubles per vector, NV vectors per group.
#define DAVU_VETOR(V)                                  \
    constexpr int LARG = ::davu::lanes::Vet<V>::L; \
    constexpr int NV = ::davu::lanes::GRUPO / LARG;   \
    (void)LARG
// A loop over the vectors of a group, unrolled so the group stays in registers.
#define DAVU_LANES _Pragma("GCC unroll 16") for (int j = 0; j < NV; ++j)

}  // namespace davu::lanes

namespace davu::lanes {

// Whether the kernels take their AVX2 form: the processor and the system support
// it and nobody turned it off (the tests turn it off to run the plain x86-64 form).
bool avx2_ativo();
void permitir_avx2(bool sim);

}  // namespace davu::lanes

// A kernel is written once as nome_corpo and compiled twice: for plain x86-64 and
// for AVX2, the form picked at run time (no ifunc needed, so it works on every OS).
#define DAVU_CORPO template <class V> static inline __attribute__((always_inline))
// Windows: GCC does not realign the stack for spilled 256-bit vectors there (GCC
// bug 54412), so the AVX2 form is built only where every vector move is assembled
// unaligned (-Wa,-muse-unaligned-vector-move), which the build says with
// DAVU_AVX2_WINDOWS (validador/CMakeLists.txt).
// DAVU_DESPACHO_EM names the vector types of the two forms (wide for AVX2,
// narrow for plain x86-64); DAVU_DESPACHO is the double-lane form.
#if defined(__GNUC__) && defined(__x86_64__) && (!defined(_WIN32) || defined(DAVU_AVX2_WINDOWS))
#define DAVU_DESPACHO_EM(largo, estreito, nome, params, args)                                          \
    __attribute__((target("avx2"), noinline)) static void nome##_avx2 params { nome##_corpo<largo> args; } \
    __attribute__((noinline)) static void nome##_x86 params { nome##_corpo<estreito> args; }              \
    static void nome params {                                                                          \
        if (::davu::lanes::avx2_ativo())                                                               \
            nome##_avx2 args;                                                                          \
        else                                                                                           \
            nome##_x86 args;                                                                           \
    }
#else
#define DAVU_DESPACHO_EM(largo, estreito, nome, params, args) \
    static void nome params { nome##_corpo<estreito> args; }
#endif
#define DAVU_DESPACHO(nome, params, args) DAVU_DESPACHO_EM(::davu::lanes::v4, ::davu::lanes::v2, nome, params, args)
