#pragma once
// The kinds of state the request threads share (held by the server's
// context): the analyses in memory, the tick cache and the loaded validator.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comum/json.h"
#include "server/ocorrencias.h"
#include "validador/compactar_base.h"

namespace davu {

// OCORR: analysis id -> occurrence list, in insertion order, at most
// `capacidade()` analyses (the oldest inserted leaves first). Every operation
// runs under the store's own guard.
class Analises {
public:
    using Lista = std::shared_ptr<const Ocorrencias>;

    // 40, or 3 in site mode.
    explicit Analises(bool site) : capacidade_(site ? 3 : 40) {}

    // Inserts (an existing id keeps its place and takes the new list), then
    // evicts the oldest while above capacity. Returns the evicted lists so the
    // caller can drop them outside the guard.
    std::vector<Lista> inserir(const std::string& rid, Lista ocorrencias);
    // The same for a list made as a document.
    std::vector<Lista> inserir(const std::string& rid, std::shared_ptr<const Json> ocorrencias);
    Lista buscar(const std::string& rid) const;
    bool contem(const std::string& rid) const;
    // Empties the store and hands back what it held.
    std::vector<Lista> esvaziar();
    size_t tamanho() const;
    size_t capacidade() const { return capacidade_; }

private:
    const size_t capacidade_;
    mutable std::mutex guarda_;
    std::vector<std::pair<std::string, Lista>> itens_;
};

// _TICKS: market symbol -> whole tick series, at most 2 markets, in load order
// (a hit does not reorder); the earliest loaded leaves first.
class CacheTicks {
public:
    using Serie = std::shared_ptr<const SerieTicks>;
    static constexpr size_t MAXIMO = 2;

    Serie buscar(std::string_view sym) const;
    void guardar(const std::string& sym, Serie serie);
    std::vector<std::string> simbolos() const;  // in cache order

private:
    mutable std::mutex guarda_;
    std::vector<std::pair<std::string, Serie>> itens_;
};

// The loaded validator: what the server uses of it.
struct Validador {
    std::string base;  // BASE, fixed when loaded
    bool eh_mercado(std::string_view sym) const;
    SerieTicks ler_mercado(const std::string& caminho) const;
};

// Loads the validator (its own settings, such as BASE, are read now).
Validador carregar_validador();

}  // namespace davu
