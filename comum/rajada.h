#pragma once
// A burst of failures of one kind, logged once: failures less than ten
// seconds apart belong to the same burst. Any thread.
//
// A burst of "no descriptors" would lose its own log line where the log
// opens its file for every line: a listener holds one descriptor in reserve
// and gives it back for the moment of that line.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

namespace davu {

class Rajada {
public:
    // True for the first failure of a burst (the one to log).
    bool comeca() {
        const int64_t agora = std::chrono::steady_clock::now().time_since_epoch().count();
        const int64_t ultima = ultima_.exchange(agora);
        return ultima == 0 || agora - ultima > INTERVALO;
    }

private:
    static constexpr int64_t INTERVALO =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(10)).count();
    std::atomic<int64_t> ultima_{0};
};

// One descriptor held back (POSIX; elsewhere nothing is held). One thread.
class ReservaDescritor {
public:
    ReservaDescritor() { tomar(); }
    ~ReservaDescritor() { soltar(); }
    ReservaDescritor(const ReservaDescritor&) = delete;
    ReservaDescritor& operator=(const ReservaDescritor&) = delete;

    // Runs `f` with the reserve given back, then takes it again (if it can).
    template <class F>
    void com_ela_livre(F&& f) {
        soltar();
        std::forward<F>(f)();
        tomar();
    }
    // Takes it again if it is not held: another thread may have taken the
    // descriptor given back before it could be taken again.
    void repor() { tomar(); }

private:
    void tomar();
    void soltar();
    int fd_ = -1;
};

}  // namespace davu
