#pragma once
// State shared by the request threads: the analyses in memory, the tick cache,
// the validator lock and the lazily loaded validator.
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
    // 40, or 3 in site mode.
    static size_t capacidade();

private:
    mutable std::mutex guarda_;
    std::vector<std::pair<std::string, Lista>> itens_;
};

Analises& OCORR();

// One validator run at a time; taken with try_lock, guards no data.
std::mutex& TRAVA_BT();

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

CacheTicks& _ticks();

// The loaded validator: what the server uses of it.
struct Validador {
    std::string base;  // BASE, fixed when loaded
    bool eh_mercado(std::string_view sym) const;
    SerieTicks ler_mercado(const std::string& caminho) const;
};

// _backtest: the validator, loaded on first use; concurrent first callers
// wait for that one load. A failed load leaves it unloaded and throws.
const Validador& _backtest();
// How many loads have completed (1 after the first use).
int cargas_validador();

}  // namespace davu
