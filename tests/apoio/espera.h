#pragma once
// Waiting in a test for a state that another process or thread brings about.
#include <chrono>
#include <functional>
#include <thread>

namespace davu::teste {

// Waits until `condicao` holds (checked every 20 ms) or `limite` passes;
// false when it never held.
inline bool esperar_ate(const std::function<bool()>& condicao, std::chrono::milliseconds limite) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    for (;;) {
        if (condicao()) return true;
        if (std::chrono::steady_clock::now() >= fim) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace davu::teste
