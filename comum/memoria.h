#pragma once
// Large per-tick arrays: ask for huge pages before the first touch. Faulting
// hundreds of megabytes in with small pages costs more than filling them.
#include <cstddef>
#include <string_view>
#include <utility>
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

// A text of known largest size, in address space reserved for all of it at
// once and backed by memory only as it fills: a string reserved whole would
// hold (on Windows, charge) the whole size from the start.
class TextoReservado {
public:
    TextoReservado() = default;
    // Throws std::bad_alloc when the space cannot be reserved.
    explicit TextoReservado(size_t capacidade);
    TextoReservado(TextoReservado&& o) noexcept
        : p_(std::exchange(o.p_, nullptr)),
          n_(std::exchange(o.n_, 0)),
          cap_(std::exchange(o.cap_, 0)),
          pronto_(std::exchange(o.pronto_, 0)) {}
    TextoReservado& operator=(TextoReservado&& o) noexcept {
        std::swap(p_, o.p_);
        std::swap(n_, o.n_);
        std::swap(cap_, o.cap_);
        std::swap(pronto_, o.pronto_);
        return *this;
    }
    ~TextoReservado();

    // Appends within the capacity (throws std::length_error beyond it, and
    // std::bad_alloc when no memory backs the new part).
    void acrescentar(std::string_view pedaco);
    std::string_view texto() const { return {p_, n_}; }
    size_t size() const { return n_; }

private:
    char* p_ = nullptr;
    size_t n_ = 0, cap_ = 0;
    size_t pronto_ = 0;  // bytes backed by memory (Windows commits as it fills)
};

}  // namespace davu
