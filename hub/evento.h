#pragma once
// One-shot event shared between threads: set once, waited on with a time-out.
// Setting it publishes everything written before (the hub's error text).
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace davu {

class Evento {
public:
    void sinalizar() {
        {
            std::lock_guard<std::mutex> trava(mutex_);
            sinalizado_ = true;
        }
        cond_.notify_all();
    }

    // True when the event is set (now or within the time-out).
    template <class Rep, class Period>
    bool esperar(std::chrono::duration<Rep, Period> limite) {
        std::unique_lock<std::mutex> trava(mutex_);
        return cond_.wait_for(trava, limite, [this] { return sinalizado_; });
    }

    bool sinalizado() const {
        std::lock_guard<std::mutex> trava(mutex_);
        return sinalizado_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    bool sinalizado_ = false;
};

}  // namespace davu
