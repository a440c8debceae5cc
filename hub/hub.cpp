/*
 * Runs the hub's event loop on one thread and relays messages between the screens and a single
 * operator. Starting spawns the listening coroutine, and the agent learns the outcome by waiting
 * on pronto. Each accepted connection is sorted by admitir, then served by one coroutine until it
 * ends. These coroutines share op and telas without a lock because they run on the same thread and
 * can interleave only at a co_await, so what was read before one may have changed after it.
 */
#include "hub/hub.h"

#include <boost/asio/co_spawn.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "comum/erros.h"
#include "comum/programa.h"
#include "comum/rajada.h"
#include "comum/texto.h"
#include "hub/admissao.h"
#include "hub/origens.h"
#include "hub/servidor_ws.h"

namespace davu {

namespace {

std::string ler_ambiente(const char* nome) { return ler_variavel(nome).value_or(std::string()); }

void nomear_thread(const char* nome) {
#ifdef _WIN32
    // Looked up, not imported: kernel32 has it only from Windows 10 1607 on,
    // and mingw-w64's headers do not declare it.
    using Descrever = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
    const auto descrever =
        k32 ? reinterpret_cast<Descrever>(reinterpret_cast<void*>(GetProcAddress(k32, "SetThreadDescription")))
            : nullptr;
    if (!descrever) return;
    wchar_t largo[32] = {};
    // Stopping at 31 keeps the last zero as terminator. Each byte is widened on its own, which
    // suits ASCII names only.
    for (int i = 0; nome[i] && i < 31; ++i) largo[i] = static_cast<wchar_t>(nome[i]);
    descrever(GetCurrentThread(), largo);
#else
    pthread_setname_np(pthread_self(), nome);
#endif
}

}  // namespace

void Hub::log_padrao(const std::string& texto) {
    std::fwrite(texto.data(), 1, texto.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// An empty log function is replaced by log_padrao, so the rest of the class calls log without
// testing it.
Hub::Hub(int64_t porta_, int porta_http, std::string chave_, std::string versao_, FuncaoLog log_,
         std::chrono::milliseconds intervalo_ping, std::chrono::milliseconds espera_pong,
         std::chrono::milliseconds espera_abertura, std::chrono::milliseconds espera_fechamento)
    : porta(porta_),
      chave(std::move(chave_)),
      versao(std::move(versao_)),
      log(log_ ? std::move(log_) : FuncaoLog(log_padrao)),
      origens(montar_origens(porta_http, ler_ambiente("DAVU_ORIGENS_EXTRA"))),
      tempos_{intervalo_ping, espera_pong, espera_abertura, espera_fechamento} {}

// The join comes before op and telas are touched, since until then they belong to the hub thread.
// They are emptied by hand because members die in reverse order: io_ would go first, while the
// connections still held sockets and timers tied to it.
Hub::~Hub() {
    io_.stop();
    if (fio_.joinable()) fio_.join();
    op.reset();
    telas.clear();
}

void Hub::iniciar() {
    // The thread stays joinable until the destructor joins it, even after run() has returned, so a
    // hub that failed to start is not started again.
    if (fio_.joinable()) return;
    fio_ = std::thread([this] { run(); });
}

void Hub::run() {
    nomear_thread("davu-hub");
    auto falhar = [this](const std::string& texto) {
        if (pronto.sinalizado()) return;  // erro is published only through pronto
        erro = texto;
        pronto.sinalizar();
    };
    try {
        // Called when _main ends, with or without an exception. If abrir_escuta throws, its text
        // lands in erro and pronto wakes the agent; once listening, falhar leaves erro alone and
        // only the loop is stopped.
        asio::co_spawn(io_, _main(), [this, falhar](std::exception_ptr e) {
            std::string texto;
            if (e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& x) {
                    texto = x.what();
                } catch (...) {
                }
            }
            falhar(texto);
            pronto.sinalizar();
            io_.stop();
        });
    } catch (const std::exception& x) {
        falhar(x.what());
    } catch (...) {
        falhar("");
    }
    // Once listening, a handler that throws (no memory for a connection, say)
    // costs what it was doing, not the hub: the loop goes on.
    Rajada rajada;
    // An exception from a handler leaves io_.run() without stopping the context, so it can be
    // called again and the remaining work continues. A normal return ends the loop.
    while (!io_.stopped()) {
        std::string texto;
        try {
            io_.run();
            break;
        } catch (const std::exception& x) {
            texto = x.what();
        } catch (...) {
        }
        if (!pronto.sinalizado()) {
            falhar(texto);
            break;
        }
        if (rajada.comeca()) log("hub: falha no laço de eventos (" + texto + ")");
    }
    // Covers a loop stopped before _main got to listen, so a waiter does not sit out its whole
    // time-out. Setting it twice changes nothing.
    pronto.sinalizar();
}

asio::awaitable<void> Hub::_main() {
    auto ex = co_await asio::this_coro::executor;
    auto escuta = abrir_escuta(ex, porta.load());
    // Stored before pronto is set: with porta 0, whoever wakes up already reads the port the
    // system chose.
    porta.store(escuta.local_endpoint().port());
    pronto.sinalizar();
    co_await aceitar_conexoes(
        escuta, tempos_, [this](std::shared_ptr<ConexaoWs> ws) { return _conexao(std::move(ws)); }, log);
}

asio::awaitable<void> Hub::_mandar(std::shared_ptr<ConexaoWs> ws, TextoHub texto) {
    if (!ws || !texto) co_return;
    co_await ws->mandar(std::move(texto));
}

// A plain function, not a coroutine: a coroutine would keep only the reference to msg, which may
// be gone when it resumes.
asio::awaitable<void> Hub::_mandar(std::shared_ptr<ConexaoWs> ws, const Json& msg) {
    return _mandar(std::move(ws), codificar(msg));  // encoded at once, not at the first resume
}

asio::awaitable<void> Hub::_mandar_todos(TextoHub texto) {
    if (!texto) co_return;
    // Queue on every screen first, then wait for each that is over its limit:
    // the sends run at once and a slow screen holds up nobody else's delivery.
    std::vector<std::shared_ptr<ConexaoWs>> foto;
    foto.reserve(telas.size());
    // No co_await inside this loop, so telas cannot change under the iterator. The waits below use
    // the copied pointers, which stay valid if a screen leaves meanwhile.
    for (const auto& [id, ws] : telas)
        if (ws->enfileirar(texto)) foto.push_back(ws);
    for (auto& ws : foto) co_await ws->esperar_vazao();
}

asio::awaitable<void> Hub::_conexao(std::shared_ptr<ConexaoWs> ws) {
    // Two Origin headers are ambiguous: the connection fails (1011) rather than pick one.
    if (ws->n_origens() > 1) throw Falha("mais de um cabeçalho Origin", TipoErro::valor);
    switch (admitir(ws->alvo(), ws->origem(), chave, origens)) {
        case Admissao::operador:
            co_await _operador(ws);
            break;
        case Admissao::operador_recusado:
            co_await ws->fechar(4003, "operador não autorizado");
            break;
        case Admissao::tela:
            co_await _tela(ws);
            break;
        case Admissao::tela_recusada:
            log("hub: tela recusada (origem " + texto_citado(ws->origem()) + ")");
            co_await ws->fechar(4003, "origem não autorizada");
            break;
        case Admissao::caminho_desconhecido:
            co_await ws->fechar(4004, "caminho desconhecido");
            break;
    }
}

asio::awaitable<void> Hub::_operador(std::shared_ptr<ConexaoWs> ws) {
    if (op) co_await op->fechar(4000, "outro operador assumiu");
    op = ws;
    log("hub: operador conectado");

    std::exception_ptr falha;
    try {
        // A copy, because telas may change during the sends. With screens 3 and 5 connected, the
        // operator gets one state request for each; a screen arriving later finds op set and sends
        // its own request in _tela.
        const std::vector<std::pair<int64_t, std::shared_ptr<ConexaoWs>>> foto(telas.begin(), telas.end());
        const TextoHub status = codificar(msg_agente(versao, true));
        for (const auto& [id, tela] : foto) {
            co_await _mandar(tela, status);
            const TextoHub pedido = codificar(msg_pedido_estado(id));
            co_await _mandar(ws, pedido);
        }
        for (;;) {
            const std::optional<MensagemWs> m = co_await ws->receber();
            if (!m) break;
            const EventoOperador e = ler_evento_operador(m->dados, m->binaria);
            if (e.tipo == EventoOperador::Tipo::batimento) {
                rodando.store(e.n);
            } else if (e.tipo == EventoOperador::Tipo::uma_tela) {
                // A message for a screen that has already left is dropped.
                const auto alvo = telas.find(e.tela);
                if (alvo != telas.end()) co_await _mandar(alvo->second, e.texto);
            } else if (e.tipo == EventoOperador::Tipo::todas) {
                co_await _mandar_todos(e.texto);
            }
        }
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch block, and the farewell
        // below needs it.
        falha = std::current_exception();
    }

    // After a takeover op already holds the new connection, so the old one ends without telling
    // the screens that the operator left.
    if (op == ws) {
        op = nullptr;
        log("hub: operador desconectado");
        const TextoHub saiu = codificar(msg_operador_saiu());
        co_await _mandar_todos(saiu);
    }
    if (falha) std::rethrow_exception(falha);
}

asio::awaitable<void> Hub::_tela(std::shared_ptr<ConexaoWs> ws) {
    // Ids start at 1 and are not reused, so a late answer for a closed screen cannot reach another
    // one.
    const int64_t id = ++ids;
    telas.emplace(id, ws);

    std::exception_ptr falha;
    try {
        const TextoHub status = codificar(msg_agente(versao, op != nullptr));
        co_await _mandar(ws, status);
        if (op) {
            const TextoHub pedido = codificar(msg_pedido_estado(id));
            co_await _mandar(op, pedido);
        }
        for (;;) {
            const std::optional<MensagemWs> m = co_await ws->receber();
            if (!m) break;
            const std::optional<Json> cmd = ler_comando_tela(m->dados, m->binaria, id);
            if (!cmd) continue;
            const auto rid = cmd->find("rid");
            // Without an operator the screen itself gets a refusal carrying its rid, or a default
            // Json when it sent none. No co_await separates this test of op from the next, so text
            // and destination agree.
            const TextoHub texto = op ? codificar(*cmd) : codificar(msg_recusa(rid != cmd->end() ? *rid : Json()));
            co_await _mandar(op ? op : ws, texto);
        }
    } catch (...) {
        falha = std::current_exception();
    }
    telas.erase(id);
    if (falha) std::rethrow_exception(falha);
}

}  // namespace davu
