#pragma once
// A JSON document kept as its checked text. Building the document costs many
// times the text's size in memory; this form costs about the text itself,
// and writes the same bytes as the document would.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace davu {

class JsonEnxuto {
public:
    // Checks `texto` with the rules and messages of ler_json (Falha "ErroJson").
    // Texts of 4 GiB and more are refused ("ErroValor").
    explicit JsonEnxuto(std::string texto);

    // The top-level value is an object.
    bool objeto() const;

    // Writes escrever_json(ler_json(texto)): the one-line form, each repeated
    // key at its first position with its last value, in pieces of about
    // `bloco` bytes.
    void escrever(const std::function<void(std::string_view)>& saida, size_t bloco = size_t(1) << 20) const;
    std::string escrever() const;

    size_t tamanho() const { return texto_.size(); }

    // Used by the writer: the member whose key opens at `posicao` is left out
    // (a repeated key after its first), or takes the value of the last member
    // with that key (its first).
    bool omitida(size_t posicao) const;
    std::optional<size_t> troca(size_t posicao) const;

private:
    std::string texto_;
    std::vector<uint64_t> omitidas_;                      // one bit per byte of the text
    std::vector<std::pair<uint32_t, uint32_t>> trocas_;   // first key -> last key, by first
};

}  // namespace davu
