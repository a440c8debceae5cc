#pragma once
// SIGTERM and SIGINT (the system ending the session or shutting down, Ctrl+C
// in a terminal) handed to the GUI thread, so that the agent ends as its quit
// entry ends it. Windows sends a GUI program no such signals: the end of its
// session reaches the agent through the toolkit (commitDataRequest, aboutToQuit).
#include <QObject>
#include <functional>

class QSocketNotifier;

namespace davu {

class SinaisDeFim : public QObject {
public:
    // `ao_sinal` runs on the GUI thread, from the event loop, once per signal.
    SinaisDeFim(std::function<void()> ao_sinal, QObject* pai);
    // Puts the default handlers back.
    ~SinaisDeFim() override;
    SinaisDeFim(const SinaisDeFim&) = delete;
    SinaisDeFim& operator=(const SinaisDeFim&) = delete;

private:
    std::function<void()> ao_sinal_;
    QSocketNotifier* aviso_ = nullptr;
};

}  // namespace davu
