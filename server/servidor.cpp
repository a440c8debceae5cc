#include "server/servidor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "comum/erros.h"
#include "comum/rajada.h"
#include "server/conexao.h"
#include "server/pedido.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace davu {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

void log_padrao(const std::string& linha) {
    const std::string l = linha + "\n";
    std::fwrite(l.data(), 1, l.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

namespace http_interno {

// One of the connections the limit counts, given back once.
class Vaga {
public:
    Vaga() = default;
    explicit Vaga(std::atomic<size_t>* n) : n_(n) {}
    Vaga(Vaga&& o) noexcept : n_(std::exchange(o.n_, nullptr)) {}
    Vaga& operator=(Vaga&& o) noexcept {
        devolver();
        n_ = std::exchange(o.n_, nullptr);
        return *this;
    }
    ~Vaga() { devolver(); }
    bool ativa() const { return n_ != nullptr; }
    void devolver() {
        if (n_) n_->fetch_sub(1);
        n_ = nullptr;
    }

private:
    std::atomic<size_t>* n_ = nullptr;
};

// A connection reading its request head (below).
struct Cabeca;

// A connection whose head is in, on its way to a request thread; or (with
// `cabeca`) one whose head is just behind it, for an idle thread to wait a
// moment for.
struct Tarefa {
    tcp::socket socket;
    tcp::endpoint cliente;
    PedidoLido pedido;
    Vaga vaga;
    std::shared_ptr<Cabeca> cabeca;
};

// One kept request thread; `tarefa` is guarded by Nucleo::guarda.
struct Fio {
    std::condition_variable cv;
    std::optional<Tarefa> tarefa;
};

struct Laco {
    asio::io_context ioc{1};
    asio::executor_work_guard<asio::io_context::executor_type> trabalho{ioc.get_executor()};
    // Made with the loop, so that its reactor (and the descriptors it takes)
    // exists from the start, not from the first connection in a flood.
    asio::steady_timer reator{ioc};
};

}  // namespace http_interno

using namespace http_interno;

struct Servidor::Nucleo : std::enable_shared_from_this<Servidor::Nucleo> {
    std::shared_ptr<Contexto> contexto;  // kept by the request threads too
    Ouvinte ouvinte;
    FuncaoLog log;
    size_t conexoes_max = 0;
    std::atomic<size_t> abertas{0};  // connections held: heads being read and requests

    std::mutex guarda;
    bool fechado = false;
    std::atomic<bool> parado{false};  // fechado, for the accepting thread to see without the guard
    std::list<std::shared_ptr<Cabeca>> cabecas;     // heads being read, the oldest first
    size_t bytes_cabecas = 0;
    std::vector<std::shared_ptr<Fio>> ociosos;      // idle request threads, the most recently idle last

    Rajada rajada_aceitar, rajada_limite, rajada_fios, rajada_laco;
    ReservaDescritor reserva;  // the accepting thread's: for the log line of a burst without descriptors

    // Declared last: destroyed first, with the handlers still queued in it.
    // No socket of a loop may outlive it: on Windows a socket, even closed or
    // moved from, takes a lock of its loop's when destroyed. The request
    // threads, whose connections are the loop's sockets, keep the Nucleo
    // (and so the loops) for that.
    std::unique_ptr<Laco> laco;
    // Where connections are accepted into. On Linux a context that never runs:
    // a socket there wakes nobody as it is read and written by its request
    // thread (in the loop's epoll, each of its events would wake the loop);
    // it moves to the loop only when its head takes its time. Elsewhere the
    // loop's own.
    std::unique_ptr<Laco> dormente;
    asio::io_context& contexto_de_aceitar() { return dormente ? dormente->ioc : laco->ioc; }
    // On the loop's context, but only for blocking accepts by the serving thread.
    std::optional<tcp::acceptor> aceitador;

    void aceitar_sempre();
    void receber(tcp::socket socket, const tcp::endpoint& cliente);
    void despejar_mais_antiga();  // under guarda
    void entregar(Tarefa t);
    bool entregar_a_ocioso(Tarefa&& t);  // false: closing, or no thread idle (`t` then untouched)
    void estacionar(const std::shared_ptr<Cabeca>& c);
    void trabalhar(const std::shared_ptr<Fio>& f);
    void atender(Tarefa t);
    bool esperar(const std::shared_ptr<Fio>& f);
    void rodar();
    void parar();

    // Heads still listed hold sockets of the loops, which go first.
    ~Nucleo() { cabecas.clear(); }
};

namespace http_interno {

// A connection reading its request head: first by the thread that accepted
// it (most heads are in by then), then, while more is to come, on the event
// loop of its socket, listed among the idle ones within the head deadline.
struct Cabeca : std::enable_shared_from_this<Cabeca> {
    Cabeca(Servidor::Nucleo& n, Laco& l, tcp::socket s, const tcp::endpoint& c)
        : nucleo(n), laco(l), socket(std::move(s)), cliente(c), prazo(l.ioc) {}

    Servidor::Nucleo& nucleo;
    Laco& laco;
    tcp::socket socket;
    tcp::endpoint cliente;
    asio::steady_timer prazo;
    std::string lidos;
    FimDaCabeca fim_da_cabeca;
    bool encerrada = false;

    // Guarded by nucleo.guarda. A new connection is known to its reader only.
    enum class Lugar { nova, na_lista, fora };
    Lugar lugar = Lugar::nova;
    std::list<std::shared_ptr<Cabeca>>::iterator posicao;
    size_t bytes = 0;
    Vaga vaga;

    // Reads what has come; false while the head is still to come. Once it
    // is in, `tarefa` holds the request to answer (nothing: closed).
    bool ler_o_que_ha(std::optional<Tarefa>& tarefa) {
        char buf[4096];
        for (;;) {
            error_code ec;
            const size_t n = socket.read_some(asio::buffer(buf), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) return false;
            if (ec == asio::error::eof) {
                tarefa = concluir(true);
                return true;
            }
            if (ec) {
                fechar();
                return true;
            }
            const std::string_view novos(buf, n);
            const bool pronta = fim_da_cabeca.acrescentar(novos);
            lidos.append(novos);
            if (!contar()) {
                fechar();  // closed for another meanwhile
                return true;
            }
            if (pronta) {
                tarefa = concluir(false);
                return true;
            }
        }
    }

    // By an idle request thread, for a head just behind its connection: reads
    // it for at most `espera`; false if it is not in by then.
    bool ler_agora(std::chrono::steady_clock::duration espera, std::optional<Tarefa>& tarefa) {
        const auto fim = std::chrono::steady_clock::now() + espera;
        for (;;) {
            if (ler_o_que_ha(tarefa)) return true;
            const auto agora = std::chrono::steady_clock::now();
            if (agora >= fim || !esperar_socket(socket, false, fim - agora)) return false;
        }
    }

    // Among the idle ones, the newest; guarda held. False: the server is closing.
    bool listar() {
        if (nucleo.fechado) return false;
        nucleo.cabecas.push_back(shared_from_this());
        posicao = std::prev(nucleo.cabecas.end());
        lugar = Lugar::na_lista;
        return true;
    }

    // On its loop, listed already: within the head deadline.
    void iniciar() {
        bool fechado = false;
        {
            std::lock_guard lk(nucleo.guarda);
            fechado = nucleo.fechado || lugar != Lugar::na_lista;
        }
        if (fechado || !contar()) return fechar();
        prazo.expires_after(Servidor::PRAZO_CABECA);
        prazo.async_wait([self = shared_from_this()](const error_code& e) {
            if (!e) self->fechar();  // no head in time: closed without an answer
        });
        esperar();
    }

    void esperar() {
        socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& e) {
            if (self->encerrada) return;
            if (e) return self->fechar();
            std::optional<Tarefa> t;
            if (!self->ler_o_que_ha(t)) return self->esperar();
            if (t) self->nucleo.entregar(std::move(*t));
        });
    }

    // What a listed head holds, counted within the bound of all of them;
    // false when it is out of the list.
    bool contar() {
        if (lugar == Lugar::nova) return true;  // known to its reader only: nothing to count yet
        bool dentro = true, despejou = false;
        {
            std::lock_guard lk(nucleo.guarda);
            if (lugar == Lugar::na_lista) {
                const size_t novos = lidos.size() - bytes;
                bytes += novos;
                nucleo.bytes_cabecas += novos;
                while (nucleo.bytes_cabecas > Servidor::CABECAS_EM_MEMORIA_MAX && !nucleo.cabecas.empty()) {
                    nucleo.despejar_mais_antiga();
                    despejou = true;
                }
            }
            dentro = lugar != Lugar::fora;
        }
        if (despejou && nucleo.rajada_limite.comeca())
            nucleo.log("http: cabeçalhos incompletos demais na memória; as conexões ociosas mais antigas são fechadas");
        return dentro;
    }

    // Out of the list, its place given back; guarda held.
    void sair() {
        if (lugar == Lugar::na_lista) {
            nucleo.cabecas.erase(posicao);
            nucleo.bytes_cabecas -= bytes;
            bytes = 0;
        }
        lugar = Lugar::fora;
        vaga.devolver();
    }

    void fechar() {
        if (encerrada) return;
        encerrada = true;
        {
            std::lock_guard lk(nucleo.guarda);
            sair();
        }
        prazo.cancel();
        error_code ec;
        socket.close(ec);
    }

    // The head is in (or the client ended): the request to answer, unless
    // there is nothing to answer.
    std::optional<Tarefa> concluir(bool fim) {
        if (encerrada) return std::nullopt;
        PedidoLido pedido = ler_pedido(lidos, fim);
        if (!pedido.first && pedido.second.status == 0) {
            fechar();
            return std::nullopt;
        }
        Vaga v;
        if (lugar == Lugar::nova) {
            v = std::move(vaga);  // known to its reader only
        } else {
            std::lock_guard lk(nucleo.guarda);
            if (lugar != Lugar::fora && !nucleo.fechado) v = std::move(vaga);
            sair();
        }
        if (!v.ativa()) {
            fechar();
            return std::nullopt;
        }
        encerrada = true;
        prazo.cancel();
        lidos = {};
        return Tarefa{std::move(socket), cliente, std::move(pedido), std::move(v), nullptr};
    }
};

}  // namespace http_interno

void Servidor::Nucleo::despejar_mais_antiga() {
    const std::shared_ptr<Cabeca> c = cabecas.front();
    c->sair();
    asio::post(c->laco.ioc, [c] { c->fechar(); });
}

// The serving thread's loop: a blocking accept, as fast as the system hands
// connections out. Out of descriptors (or memory for a socket): a pause, then
// on; the connection waits in the listen queue meanwhile.
void Servidor::Nucleo::aceitar_sempre() {
    for (;;) {
        error_code ec;
        tcp::endpoint cliente;
        tcp::socket socket = aceitador->accept(contexto_de_aceitar(), cliente, ec);
        if (parado.load()) return;
        if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
            ec == asio::error::interrupted || ec == asio::error::would_block || ec == asio::error::try_again)
            continue;  // gone before it was taken
        if (ec == asio::error::bad_descriptor) return;
        if (ec) {
            if (rajada_aceitar.comeca())
                reserva.com_ela_livre([&] {
                    log("http: sem recursos para aceitar conexões (" + ec.message() + "); nova tentativa em instantes");
                });
            std::this_thread::sleep_for(PAUSA);
            reserva.repor();
            continue;
        }
        try {
            receber(std::move(socket), cliente);
        } catch (const std::exception& e) {
            // No memory for it: the connection closes with its socket.
            if (rajada_aceitar.comeca()) log(std::string("http: sem recursos para uma conexão (") + e.what() + ")");
        }
    }
}

void Servidor::Nucleo::receber(tcp::socket socket, const tcp::endpoint& cliente) {
    error_code ec;
    auto c = std::make_shared<Cabeca>(*this, *laco, std::move(socket), cliente);
    // Only this thread adds to the connections held, so below the limit the
    // count alone decides.
    if (abertas.load() < conexoes_max) {
        abertas.fetch_add(1);
        c->vaga = Vaga(&abertas);
    } else {
        {
            // At the limit the oldest idle connection goes; when every one is a
            // running request, this one does.
            std::lock_guard lk(guarda);
            if (fechado) return;
            if (!cabecas.empty()) {
                despejar_mais_antiga();
                abertas.fetch_add(1);
                c->vaga = Vaga(&abertas);
            }
        }
        if (rajada_limite.comeca())
            log("http: limite de " + std::to_string(conexoes_max) +
                " conexões atingido; as ociosas mais antigas são fechadas");
        if (!c->vaga.ativa()) return;
    }
    c->socket.non_blocking(true, ec);
    // The head is in, or usually just behind: an idle thread reads it, waiting
    // a moment for it (none is made for that).
    if (entregar_a_ocioso(Tarefa{tcp::socket(contexto_de_aceitar()), {}, {}, {}, c})) return;
    std::optional<Tarefa> t;
    if (c->ler_o_que_ha(t)) {  // the head came with the connection (or it ended)
        if (t) entregar(std::move(*t));
        return;
    }
    estacionar(c);  // the loop waits for the rest
}

// On the loop, until its head is in; by the connection's only holder.
void Servidor::Nucleo::estacionar(const std::shared_ptr<Cabeca>& c) {
    if (dormente) {
        error_code ec;
        const auto fd = c->socket.release(ec);
        if (ec) return c->fechar();
        c->socket = tcp::socket(laco->ioc);
        c->socket.assign(tcp::v4(), fd, ec);
        if (!ec) c->socket.non_blocking(true, ec);
        if (ec) return c->fechar();
    }
    // Listed at once, not when its loop gets to it: a busy loop must not make
    // idle connections look like running requests to the limit.
    bool listada = false;
    {
        std::lock_guard lk(guarda);
        listada = c->listar();
    }
    if (!listada) return c->fechar();
    asio::post(c->laco.ioc, [c] { c->iniciar(); });
}

bool Servidor::Nucleo::entregar_a_ocioso(Tarefa&& t) {
    std::unique_lock lk(guarda);
    if (fechado || ociosos.empty()) return false;
    const std::shared_ptr<Fio> f = std::move(ociosos.back());
    ociosos.pop_back();
    f->tarefa.emplace(std::move(t));
    lk.unlock();
    f->cv.notify_one();
    return true;
}

// To the most recently idle thread, else to a new one.
void Servidor::Nucleo::entregar(Tarefa t) {
    if (entregar_a_ocioso(std::move(t))) return;
    {
        std::lock_guard lk(guarda);
        if (fechado) return;
    }
    try {
        auto f = std::make_shared<Fio>();
        f->tarefa.emplace(std::move(t));
        std::thread([self = shared_from_this(), f] { self->trabalhar(f); }).detach();
    } catch (const std::exception& e) {
        // No thread (or no memory for one): the connection closes unanswered.
        if (rajada_fios.comeca()) log(std::string("http: sem recursos para atender uma conexão (") + e.what() + ")");
    }
}

void Servidor::Nucleo::trabalhar(const std::shared_ptr<Fio>& f) {
    try {
        for (;;) {
            Tarefa t = [&] {
                std::lock_guard lk(guarda);
                Tarefa r = std::move(*f->tarefa);
                f->tarefa.reset();
                return r;
            }();
            atender(std::move(t));
            if (!esperar(f)) return;
        }
    } catch (...) {
        // Out of memory keeping the thread: it ends.
    }
}

void Servidor::Nucleo::atender(Tarefa t) {
    if (t.cabeca) {
        std::optional<Tarefa> pronta;
        if (!t.cabeca->ler_agora(ESPERA_CABECA_NO_FIO, pronta)) {
            // Not in yet: it waits on its loop, and this thread is free.
            estacionar(t.cabeca);
            return;
        }
        if (!pronta) return;
        t = std::move(*pronta);
    }
    try {
        Conexao conexao(std::move(t.socket), t.cliente);
        Handler h(conexao, *contexto, ouvinte, std::move(t.pedido));
    } catch (const std::exception& e) {
        log_padrao(std::string("falha na conexão: ") + e.what());
    } catch (...) {
    }
}

// Idle until the next request. False: the thread ends (closed, enough
// threads idle already, or none came in time).
bool Servidor::Nucleo::esperar(const std::shared_ptr<Fio>& f) {
    std::unique_lock lk(guarda);
    if (fechado || ociosos.size() >= OCIOSOS_MAX) return false;
    ociosos.push_back(f);
    const auto limite = std::chrono::steady_clock::now() + OCIOSO_TEMPO;
    while (!f->tarefa) {
        if (fechado || std::chrono::steady_clock::now() >= limite) {
            ociosos.erase(std::find(ociosos.begin(), ociosos.end(), f));
            return false;
        }
        f->cv.wait_until(lk, limite);
    }
    return true;
}

// Runs the loop until it has no more work; a handler that throws is logged
// and the loop goes on.
void Servidor::Nucleo::rodar() {
    for (;;) {
        try {
            laco->ioc.run();
            return;
        } catch (const std::exception& e) {
            if (rajada_laco.comeca()) log(std::string("http: falha no laço de eventos (") + e.what() + ")");
        } catch (...) {
        }
    }
}

void Servidor::Nucleo::parar() {
    std::vector<std::shared_ptr<Cabeca>> abertas_agora;
    std::vector<std::shared_ptr<Fio>> fios;
    {
        std::lock_guard lk(guarda);
        if (fechado) return;
        fechado = true;
        parado.store(true);
        while (!cabecas.empty()) {
            abertas_agora.push_back(cabecas.front());
            cabecas.front()->sair();
        }
        fios = ociosos;
    }
    for (const auto& c : abertas_agora) asio::post(c->laco.ioc, [c] { c->fechar(); });
    laco->trabalho.reset();
    for (const auto& f : fios) f->cv.notify_one();
    // A blocking accept wakes only with a connection: make one.
    asio::io_context ioc;
    tcp::socket s(ioc);
    error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(ouvinte.porta)), ec);
}

size_t Servidor::conexoes_max_padrao() {
    constexpr size_t RESERVA = 64;
#ifdef _WIN32
    const size_t limite = 16384;
#else
    rlimit r{};
    size_t limite = size_t(1) << 20;
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        limite = static_cast<size_t>(std::min<rlim_t>(r.rlim_cur, limite));
#endif
    return std::max<size_t>(8, limite > RESERVA ? (limite - RESERVA) / 2 : 0);
}

Servidor::Servidor(std::shared_ptr<Contexto> contexto, int porta) : Servidor(std::move(contexto), porta, Opcoes{}) {}

Servidor::Servidor(std::shared_ptr<Contexto> contexto, int porta, Opcoes opcoes) : nucleo_(std::make_shared<Nucleo>()) {
    if (porta < 0 || porta > 65535) throw Falha("porta inválida: " + std::to_string(porta), TipoErro::valor);
    Nucleo& n = *nucleo_;
    n.contexto = std::move(contexto);
    n.log = opcoes.log ? std::move(opcoes.log) : FuncaoLog(log_padrao);
    n.conexoes_max = opcoes.conexoes_max ? opcoes.conexoes_max : conexoes_max_padrao();
    n.laco = std::make_unique<Laco>();
#ifdef __linux__
    n.dormente = std::make_unique<Laco>();
#endif
    n.aceitador.emplace(n.laco->ioc);
    tcp::acceptor& a = *n.aceitador;
    error_code ec;
    const tcp::endpoint ponto(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(porta));
    a.open(ponto.protocol(), ec);
#ifndef _WIN32
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) a.bind(ponto, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw Falha("não foi possível escutar em 127.0.0.1:" + std::to_string(porta) + ": " + ec.message(),
                        TipoErro::rede);
    ouvinte_.porta = a.local_endpoint().port();
    n.ouvinte = ouvinte_;
}

Servidor::~Servidor() { nucleo_->parar(); }

void Servidor::servir() {
    const std::shared_ptr<Nucleo> n = nucleo_;
    // The loop on a thread of its own; accepting on this one.
    std::thread fio;
    for (;;) {
        {
            std::lock_guard lk(n->guarda);
            if (n->fechado) return;
        }
        try {
            fio = std::thread([n] { n->rodar(); });
            break;
        } catch (const std::exception& e) {
            if (n->rajada_fios.comeca()) n->log(std::string("http: sem recursos para o laço de eventos (") + e.what() + ")");
            std::this_thread::sleep_for(PAUSA);
        }
    }
    n->aceitar_sempre();
    error_code ec;
    n->aceitador->close(ec);
    fio.join();
}

void Servidor::parar() { nucleo_->parar(); }

}  // namespace davu
