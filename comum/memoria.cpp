/*
 * Hints the kernel toward huge pages and keeps an append-only text inside one fixed address range.
 * The constructor reserves the range once, so growth never moves the text, and n_ <= pronto_ <=
 * cap_ holds after every append. On Windows pages are committed as the text grows; elsewhere
 * pronto_ starts equal to cap_ and the kernel backs pages on first touch.
 */
#include "comum/memoria.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace davu {

void pedir_paginas_grandes(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t GRANDE = uintptr_t{2} << 20;
    if (p == nullptr || bytes < 4 * GRANDE) return;
    // The start rounds up and the end rounds down, so the hint covers only whole 2 MiB blocks
    // inside the buffer: 3 MiB to 13 MiB gives 4 to 12.
    const uintptr_t ini = (reinterpret_cast<uintptr_t>(p) + GRANDE - 1) & ~(GRANDE - 1);
    const uintptr_t fim = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(GRANDE - 1);
    if (fim > ini) madvise(reinterpret_cast<void*>(ini), fim - ini, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

TextoReservado::TextoReservado(size_t capacidade) : cap_(capacidade) {
    if (cap_ == 0) return;
#ifdef _WIN32
    p_ = static_cast<char*>(::VirtualAlloc(nullptr, cap_, MEM_RESERVE, PAGE_NOACCESS));
    if (!p_) throw std::bad_alloc();
#else
    void* p = ::mmap(nullptr, cap_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    p_ = static_cast<char*>(p);
    pronto_ = cap_;
#endif
}

TextoReservado::~TextoReservado() {
    if (!p_) return;
#ifdef _WIN32
    ::VirtualFree(p_, 0, MEM_RELEASE);
#else
    ::munmap(p_, cap_);
#endif
}

void TextoReservado::acrescentar(std::string_view pedaco) {
    // The subtraction cannot wrap because n_ <= cap_, whereas n_ + size could.
    if (pedaco.size() > cap_ - n_) throw std::length_error("TextoReservado: além da capacidade");
    if (n_ + pedaco.size() > pronto_) {
#ifdef _WIN32
        // Commits in steps of 1 MiB (or to the end).
        constexpr size_t PASSO = size_t(1) << 20;
        size_t ate = std::min(cap_, ((n_ + pedaco.size() + PASSO - 1) / PASSO) * PASSO);
        if (!::VirtualAlloc(p_ + pronto_, ate - pronto_, MEM_COMMIT, PAGE_READWRITE)) throw std::bad_alloc();
        pronto_ = ate;
#endif
    }
    if (!pedaco.empty()) std::memcpy(p_ + n_, pedaco.data(), pedaco.size());
    n_ += pedaco.size();
}

}  // namespace davu
