#pragma once
// Layout of the ".dvt" tick file, shared by the writer and the reader.
//
//   offset 0      4 bytes  magic "DVT1"
//   offset 4      4 bytes  N, header length, unsigned little-endian
//   offset 8      N bytes  header: one JSON object, ASCII (non-ASCII escaped)
//   offset 8+N    E bytes  epoch block (header "epoch" "bytes")
//   offset 8+N+E  P bytes  price block (header "preco" "bytes")
//
// A block is empty when n is 0, else one zstd frame holding the n-1
// neighbour differences (wrapping mod 2^64), little-endian, of the width
// named by "tipo".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace davu {

inline constexpr std::string_view MAGICO = "DVT1";
inline constexpr int NIVEL = 12;
inline constexpr int64_t VERSAO_DVT = 1;
inline constexpr size_t TAM_PREFIXO_DVT = 8;  // magic + header length

// Width in bytes of a stored difference type, or nothing for an unknown name.
inline std::optional<size_t> largura_tipo(std::string_view tipo) {
    if (tipo == "int8") return 1;
    if (tipo == "int16") return 2;
    if (tipo == "int32") return 4;
    if (tipo == "int64") return 8;
    return std::nullopt;
}

}  // namespace davu
