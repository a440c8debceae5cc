/*
 * Carries SIGTERM and SIGINT from the signal handler to the event loop through a socket pair: the
 * handler writes a byte, and the notifier on the other end drains it and runs ao_sinal_. The
 * descriptors are globals, since a handler receives no object, so one instance at a time can use
 * them.
 */
#include "agente/gui/sinais.h"

#ifndef _WIN32
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace davu {

#ifndef _WIN32
namespace {

// The pair's write end, for the signal handler (which may only write a byte).
int g_escrita = -1;
int g_leitura = -1;

extern "C" void ao_receber(int) {
    // write() may change errno under the interrupted code, which could be about to read it.
    const int salvo = errno;
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_escrita, &c, 1);
    errno = salvo;
}

constexpr int SINAIS[] = {SIGTERM, SIGINT};

}  // namespace

SinaisDeFim::SinaisDeFim(std::function<void()> ao_sinal, QObject* pai) : QObject(pai), ao_sinal_(std::move(ao_sinal)) {
    int par[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, par) != 0) return;
    g_escrita = par[0];
    g_leitura = par[1];
    aviso_ = new QSocketNotifier(g_leitura, QSocketNotifier::Read, this);
    QObject::connect(aviso_, &QSocketNotifier::activated, this, [this] {
        char buf[64];
        // Empties the non-blocking socket, so signals that pile up before the loop wakes share one
        // call.
        while (::read(g_leitura, buf, sizeof buf) > 0) {
        }
        ao_sinal_();
    });
    struct sigaction acao {};
    acao.sa_handler = ao_receber;
    sigemptyset(&acao.sa_mask);
    acao.sa_flags = SA_RESTART;
    // Installed last, once g_escrita is valid.
    for (int s : SINAIS) ::sigaction(s, &acao, nullptr);
}

SinaisDeFim::~SinaisDeFim() {
    // Handlers go first, then the notifier, then the descriptors they use.
    for (int s : SINAIS) ::signal(s, SIG_DFL);
    delete aviso_;
    if (g_escrita >= 0) ::close(g_escrita);
    if (g_leitura >= 0) ::close(g_leitura);
    g_escrita = g_leitura = -1;
}
#else
SinaisDeFim::SinaisDeFim(std::function<void()> ao_sinal, QObject* pai) : QObject(pai), ao_sinal_(std::move(ao_sinal)) {}
SinaisDeFim::~SinaisDeFim() = default;
#endif

}  // namespace davu
