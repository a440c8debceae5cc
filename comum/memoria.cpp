/*
 * Asks the Linux kernel for huge pages over a buffer, and does nothing elsewhere.
 */
#include "comum/memoria.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace davu {

void pedir_paginas_grandes(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t GRANDE = uintptr_t{2} << 20;
    if (p == nullptr || bytes < 4 * GRANDE) return;
    // Start rounds up and end rounds down, so the advice never touches memory outside the buffer.
    const uintptr_t ini = (reinterpret_cast<uintptr_t>(p) + GRANDE - 1) & ~(GRANDE - 1);
    const uintptr_t fim = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(GRANDE - 1);
    if (fim > ini) madvise(reinterpret_cast<void*>(ini), fim - ini, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace davu
