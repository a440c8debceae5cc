#pragma once
// Files of the tick base opened as streams, failing with the system's file
// error text (comum/arquivos.h).
#include <cstdint>
#include <cstdio>
#include <string>

#include "comum/arquivos.h"

namespace davu {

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
