#pragma once
// Reader for NPY array files (format versions 1.0, 2.0 and 3.0), as the
// pattern analyser writes them. Only the header is interpreted in general;
// the data is loaded for one-dimensional little-endian int64 arrays.
#include <cstdint>
#include <string>
#include <vector>

namespace davu {

struct ArrayNpy {
    std::string descr;            // element type as written, e.g. "<i8"
    bool fortran = false;
    std::vector<int64_t> forma;   // shape
    std::vector<int64_t> dados;   // filled only when e_int64() and one-dimensional

    // Element type as NPY readers name it: "int64", "float64", "uint8", "bool"...
    std::string nome_tipo() const;
    // Little-endian signed 64-bit elements.
    bool e_int64() const;
    // Shape as "(10,)", "(3, 2)" or "()".
    std::string texto_forma() const;
};

// Loads a whole NPY file. Fails with Falha ("ErroArquivo" for the file system,
// "ErroNpy" for a malformed file or data shorter than the header promises).
ArrayNpy carregar_npy(const std::string& caminho);

}  // namespace davu
