/*
 * Picks the kernel form at run time: processor support is probed once and cached, while the switch
 * is read on each call, so permitir_avx2 takes effect at the next kernel call.
 */
#include "validador/backtest/indicadores.h"

namespace davu::lanes {

namespace {

bool suporta_avx2() {
#if defined(__GNUC__) && defined(__x86_64__) && (!defined(_WIN32) || defined(DAVU_AVX2_WINDOWS))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool& permitido() {
    static bool sim = true;
    return sim;
}

}  // namespace

bool avx2_ativo() {
    static const bool suporta = suporta_avx2();
    return suporta && permitido();
}

void permitir_avx2(bool sim) { permitido() = sim; }

}  // namespace davu::lanes
