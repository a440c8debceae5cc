/*
 * Builds the shared state and loads the validator lazily, with a lock-free path once loaded.
 */
#include "server/contexto.h"

namespace davu {

// OCORR reads config, not the moved-from c, so config must stay declared before it.
Contexto::Contexto(Configuracao c) : config(std::move(c)), OCORR(config.site) {}

const Validador& Contexto::_backtest() {
    if (const Validador* v = carregado_.load(std::memory_order_acquire)) return *v;
    std::lock_guard t(carregando_);
    if (!_BT) {
        _BT.emplace(carregar_validador());
        cargas_.fetch_add(1);
        // Published last, so no reader sees a half-built validator.
        carregado_.store(&*_BT, std::memory_order_release);
    }
    return *_BT;
}

std::shared_ptr<Contexto> inicializar_servidor(const std::string& pasta) {
    Configuracao c = ler_configuracao(pasta);
    preparar_processo();
    return std::make_shared<Contexto>(std::move(c));
}

}  // namespace davu
