#pragma once
// Large per-tick arrays: ask for huge pages before the first touch. Faulting
// hundreds of megabytes in with small pages costs more than filling them.
#include <cstddef>
#include <vector>

namespace davu {

// A hint on [p, p + bytes): ignored where unsupported or for small sizes.
void pedir_paginas_grandes(void* p, size_t bytes);

// std::vector<T>(n, valor), with huge pages asked for before it is filled.
template <class T>
std::vector<T> vetor_grande(size_t n, const T& valor) {
    std::vector<T> v;
    v.reserve(n);
    pedir_paginas_grandes(v.data(), n * sizeof(T));
    v.assign(n, valor);
    return v;
}

}  // namespace davu
