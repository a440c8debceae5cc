/*
 * Keeps analysis lists and tick series in small vectors of key and shared pointer, searched
 * linearly, with the oldest entry at the front. Each store has its own mutex, held for a single
 * operation. Lookups return a copy of the pointer, so a reader's data outlives a later eviction.
 * Displaced lists and series are moved out under the lock and released after it.
 */
#include "server/estado.h"

#include <algorithm>

#include "validador/backtest/tabelas.h"

namespace davu {

// ---- OCORR ----

std::vector<Analises::Lista> Analises::inserir(const std::string& rid, Lista ocorrencias) {
    std::vector<Lista> saidas;
    std::lock_guard trava(guarda_);
    auto it = std::find_if(itens_.begin(), itens_.end(), [&](const auto& p) { return p.first == rid; });
    if (it != itens_.end()) {
        saidas.push_back(std::move(it->second));
        it->second = std::move(ocorrencias);
    } else {
        itens_.emplace_back(rid, std::move(ocorrencias));
    }
    const size_t cap = capacidade_;
    if (itens_.size() > cap) {
        const size_t n = itens_.size() - cap;
        // With a capacity of 3 and a fourth id just appended, n is 1: the front list moves to
        // saidas, then its emptied slot is erased.
        for (size_t i = 0; i < n; ++i) saidas.push_back(std::move(itens_[i].second));
        itens_.erase(itens_.begin(), itens_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return saidas;
}

std::vector<Analises::Lista> Analises::inserir(const std::string& rid, std::shared_ptr<const Json> ocorrencias) {
    // The pointer is dereferenced unchecked, so it must not be null; the conversion finishes
    // before the other overload takes the lock.
    return inserir(rid, std::make_shared<const Ocorrencias>(*ocorrencias));
}

Analises::Lista Analises::buscar(const std::string& rid) const {
    std::lock_guard trava(guarda_);
    for (const auto& [k, v] : itens_)
        if (k == rid) return v;
    return nullptr;
}

// An id stored with a null list counts as absent here, though tamanho() still counts it.
bool Analises::contem(const std::string& rid) const { return buscar(rid) != nullptr; }

std::vector<Analises::Lista> Analises::esvaziar() {
    std::vector<Lista> saidas;
    std::lock_guard trava(guarda_);
    for (auto& p : itens_) saidas.push_back(std::move(p.second));
    itens_.clear();
    // clear() alone would keep the vector's allocated capacity.
    itens_.shrink_to_fit();
    return saidas;
}

size_t Analises::tamanho() const {
    std::lock_guard trava(guarda_);
    return itens_.size();
}

// ---- _TICKS ----

CacheTicks::Serie CacheTicks::buscar(std::string_view sym) const {
    std::lock_guard trava(guarda_);
    for (const auto& [k, v] : itens_)
        if (k == sym) return v;
    return nullptr;
}

void CacheTicks::guardar(const std::string& sym, Serie serie) {
    Serie saindo;  // released after the guard
    // Declared before the lock, so destroyed after it: freeing a large series does not block other
    // threads.
    std::vector<Serie> velhas;
    std::lock_guard trava(guarda_);
    auto it = std::find_if(itens_.begin(), itens_.end(), [&](const auto& p) { return p.first == sym; });
    if (it != itens_.end()) {
        saindo = std::move(it->second);
        it->second = std::move(serie);
    } else {
        itens_.emplace_back(sym, std::move(serie));
    }
    while (itens_.size() > MAXIMO) {
        velhas.push_back(std::move(itens_.front().second));
        itens_.erase(itens_.begin());
    }
}

std::vector<std::string> CacheTicks::simbolos() const {
    std::lock_guard trava(guarda_);
    std::vector<std::string> r;
    for (const auto& p : itens_) r.push_back(p.first);
    return r;
}

// ---- the validator ----

bool Validador::eh_mercado(std::string_view sym) const { return davu::eh_mercado(sym); }

// Without the davu:: qualifier the name would resolve to this member and recurse.
SerieTicks Validador::ler_mercado(const std::string& caminho) const { return davu::ler_mercado(caminho); }

Validador carregar_validador() {
    Validador v;
    v.base = BASE();
    return v;
}

}  // namespace davu
