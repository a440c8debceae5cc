/*
 * Starts the agent's services in order and hands them to headless mode or the GUI. The HTTP port
 * is settled first because the hub is given it, and the operator address is built last because it
 * names the hub's port. The Servicos object owns it all, and its destructor stops the serving
 * thread.
 */
#include "agente/inicio.h"

#include <chrono>
#include <cstdio>

#include "agente/argumentos.h"
#include "agente/configuracao_agente.h"
#include "agente/portas.h"
#include "agente/registro.h"
#include "hub/evento.h"

namespace davu {

// Must run before the members go: destroying a joinable std::thread terminates the process, and
// the thread still uses srv.
Servicos::~Servicos() { parar_http(); }

void Servicos::parar_http() {
    // Makes a second call, or one on services whose thread never started, do nothing.
    if (!fio_srv.joinable()) return;
    srv->parar();
    fio_srv.join();
}

std::unique_ptr<Servicos> iniciar_servicos(std::shared_ptr<Contexto> contexto) {
    auto s = std::make_unique<Servicos>();
    s->contexto = std::move(contexto);
    // The result also steers the hub: if this is not PORTA_PREFERIDA, the hub's port is probed as
    // well instead of being taken as PORTA_HUB.
    s->porta = porta_livre();
    Servidor::Opcoes opcoes;
    opcoes.log = [](const std::string& linha) { registrar(linha); };
    s->srv = std::make_unique<Servidor>(s->contexto, s->porta, std::move(opcoes));
    // The thread holds a bare pointer, so srv may not be reset before parar_http() has joined it.
    s->fio_srv = std::thread([srv = s->srv.get()] { srv->servir(); });
    s->url = "http://127.0.0.1:" + std::to_string(s->porta) + "/";

    // Not probed: a taken or impossible port makes the hub fail, which is
    // logged, and the addresses still name that port as it was given.
    const int64_t porta_hub = s->porta == PORTA_PREFERIDA ? PORTA_HUB : porta_livre(PORTA_HUB);
    s->hub = std::make_unique<Hub>(porta_hub, s->porta, CHAVE, VERSAO,
                                   [](const std::string& linha) { registrar(linha); });
    s->hub->iniciar();
    // erro is published by pronto: read it only when the event was set.
    if (s->hub->pronto.esperar(std::chrono::seconds(10)) && !s->hub->erro.empty())
        registrar("hub não iniciou: " + s->hub->erro);

    // Read after the wait, to name the port the hub holds by then. A hub error or timeout does not
    // stop start-up.
    const std::string hub = std::to_string(s->hub->porta.load());
    s->url_op = s->url + "operador.html?hub=" + hub + "&chave=" + CHAVE;
    s->linha_inicio = std::string("agente ") + VERSAO + " iniciado: http " + std::to_string(s->porta) + ", hub " + hub;
    return s;
}

void anunciar_inicio(Servicos& s) {
    if (s.linha_inicio.empty()) return;
    registrar(s.linha_inicio);
    // The empty line marks it as logged, so later calls return at once.
    s.linha_inicio.clear();
}

std::string linhas_headless(const Servicos& s) {
    return "ORVELA Davu (agente) em " + s.url + "  hub " + std::to_string(s.hub->porta.load()) + "\n" +
           "OPERADOR: " + s.url_op + "\n";
}

int executar(const std::vector<std::string>& entrada, std::shared_ptr<Contexto> contexto, const FuncaoGui& gui) {
    const bool link = pelo_link(entrada);
    const std::vector<std::string> args = argumentos_efetivos(entrada);
    std::unique_ptr<Servicos> s = iniciar_servicos(std::move(contexto));
    if (tem_argumento(args, "--headless")) {
        anunciar_inicio(*s);
        const std::string texto = linhas_headless(*s);
        std::fwrite(texto.data(), 1, texto.size(), stdout);
        // The loop below never returns, so buffered output would otherwise stay unseen in a pipe.
        std::fflush(stdout);
        Evento nunca;
        // Nothing sets this event: each wait runs out after a day and starts again, keeping the
        // services in s alive.
        for (;;) nunca.esperar(std::chrono::hours(24));
    }
    return gui(args, *s, link);
}

}  // namespace davu
