#pragma once
// The local server's state: one object built once by the program that runs the
// server (davu_server, or the agent) and handed to every Handler. It holds the
// settings, fixed at initialisation, and what the request threads share: the
// analyses in memory, the tick cache, the validator lock and the validator,
// loaded on first use.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/configuracao.h"
#include "server/estado.h"

namespace davu {

class Contexto {
public:
    explicit Contexto(Configuracao c);
    Contexto(const Contexto&) = delete;
    Contexto& operator=(const Contexto&) = delete;

    const Configuracao config;
    // The analyses in memory: 40, or 3 in site mode.
    Analises OCORR;
    // The tick cache.
    CacheTicks _TICKS;
    // One validator run at a time; taken with try_lock, guards no data.
    std::mutex TRAVA_BT;

    // _backtest: the validator, loaded on first use; concurrent first callers
    // wait for that one load. A failed load leaves it unloaded and throws, and
    // the next call tries again.
    const Validador& _backtest();
    // How many loads have completed (1 after the first use).
    int cargas_validador() const { return cargas_.load(); }

private:
    std::mutex carregando_;
    std::optional<Validador> _BT;
    std::atomic<const Validador*> carregado_{nullptr};
    std::atomic<int> cargas_{0};
};

// The initialisation of the component: the settings from the environment
// (ler_configuracao), the process set up for serving, and a new context with
// its shared state empty. Throws Falha when DAVU_PORTA is not an integer.
std::shared_ptr<Contexto> inicializar_servidor(const std::string& pasta);

}  // namespace davu
