#pragma once
// File-system errors of the tick base, in the system's usual form
// "[Errno 2] No such file or directory: '<path>'" (the path quoted as the
// repr form quotes it, like every other file error), independent of the locale.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "comum/erros.h"
#include "comum/texto.h"

namespace davu {

inline std::string texto_errno(int e) {
#if defined(__GLIBC__)
    if (const char* d = strerrordesc_np(e)) return d;
    return "Unknown error " + std::to_string(e);
#else
    return std::strerror(e);
#endif
}

[[noreturn]] inline void falha_arquivo(int e, const std::string& caminho) {
    throw Falha("[Errno " + std::to_string(e) + "] " + texto_errno(e) + ": " + texto_repr(caminho),
                TipoErro::arquivo);
}

// fopen with a UTF-8 path; fails with the file error (a folder opened for
// reading fails as "Is a directory", as open() does elsewhere). The error
// names `nome` when given (the target of a temporary), else the path.
std::FILE* abrir_arquivo(const std::string& caminho, const char* modo,
                         const std::string* nome = nullptr);

// Closes on scope exit.
struct ArquivoAberto {
    std::FILE* f;
    explicit ArquivoAberto(std::FILE* f) : f(f) {}
    ArquivoAberto(const ArquivoAberto&) = delete;
    ArquivoAberto& operator=(const ArquivoAberto&) = delete;
    ~ArquivoAberto() { if (f) std::fclose(f); }
};

// Size of an open file in bytes.
uint64_t tamanho_aberto(std::FILE* f, const std::string& caminho);

}  // namespace davu
