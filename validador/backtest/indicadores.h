#pragma once
// What the indicator kernels share: neighbouring ticks' windows are computed
// side by side as vector lanes, each lane doing exactly the scalar sequence of
// operations (no reassociation, no fused multiply-add), so every value is the
// scalar value to the last bit. The plain build runs on any x86-64; the kernels
// carry an AVX2 clone picked at run time where the loader supports it.
#include <limits>

namespace davu::lanes {

using v4 = double __attribute__((vector_size(32)));
// The same vector read from / written to any double address.
using v4u = double __attribute__((vector_size(32), aligned(8), may_alias));
inline constexpr int LARG = 4;     // doubles per vector
inline constexpr int NV = 4;       // vectors per group: independent chains to hide latency
inline constexpr int GRUPO = LARG * NV;
inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

#define DAVU_LOAD(dst, ptr) ((dst) = *reinterpret_cast<const ::davu::lanes::v4u*>(ptr))
#define DAVU_STORE(ptr, src) (*reinterpret_cast<::davu::lanes::v4u*>(ptr) = (src))
// A loop over the vectors of a group, unrolled so the group stays in registers.
#define DAVU_LANES _Pragma("GCC unroll 16") for (int j = 0; j < ::davu::lanes::NV; ++j)

}  // namespace davu::lanes

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) && !defined(DAVU_SEM_CLONES)
#define DAVU_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DAVU_CLONES
#endif
