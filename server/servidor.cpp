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

// A connection whose head is in, on its way to a request thread.
struct Tarefa {
    tcp::socket socket;
    tcp::endpoint cliente;
    PedidoLido pedido;
    Vaga vaga;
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

struct Cabeca;

}  // namespace http_interno

using namespace http_interno;

struct Servidor::Nucleo : std::enable_shared_from_this<Servidor::Nucleo> {
    Ouvinte ouvinte;
    FuncaoLog log;
    size_t conexoes_max = 0;
    std::atomic<size_t> abertas{0};  // connections held: heads being read and requests

    std::mutex guarda;
    bool fechado = false;
    std::list<std::shared_ptr<Cabeca>> cabecas;     // heads being read, the oldest first
    size_t bytes_cabecas = 0;
    std::vector<std::shared_ptr<Fio>> ociosos;      // idle request threads, the most recently idle last

    Rajada rajada_aceitar, rajada_limite, rajada_fios, rajada_laco;
    ReservaDescritor reserva;  // loop 0 only: for the log line of a burst without descriptors

    // Declared last: destroyed first, with the handlers still queued in them.
    std::vector<std::unique_ptr<Laco>> lacos;
    std::atomic<size_t> lacos_ativos{1};
    size_t proximo = 0;  // loop 0 only
    std::optional<tcp::acceptor> aceitador;
    std::optional<asio::steady_timer> pausa;
    bool aceitando = false;  // loop 0 only: an accept or a pause is pending

    void aceitar();
    void aceitou(const error_code& ec, tcp::socket socket, Laco& laco);
    void receber(tcp::socket socket, Laco& laco);
    void despejar_mais_antiga();  // under guarda
    void entregar(Tarefa t);
    void trabalhar(const std::shared_ptr<Fio>& f);
    void atender(Tarefa t);
    bool esperar(const std::shared_ptr<Fio>& f);
    void rodar(Laco& laco, bool aceita);
    void parar();

    // Heads still listed hold sockets of the loops, which go first.
    ~Nucleo() { cabecas.clear(); }
};

namespace http_interno {

// A connection reading its request head, on the event loop of its socket.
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
    bool encerrada = false;  // this loop only

    // Guarded by nucleo.guarda.
    std::list<std::shared_ptr<Cabeca>>::iterator posicao;
    bool na_lista = false;
    size_t bytes = 0;
    Vaga vaga;

    void iniciar() {
        error_code ec;
        socket.non_blocking(true, ec);
        prazo.expires_after(Servidor::PRAZO_CABECA);
        prazo.async_wait([self = shared_from_this()](const error_code& e) {
            if (!e) self->fechar();  // no head in time: closed without an answer
        });
        esperar();
    }

    void esperar() {
        socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& e) {
            if (!self->encerrada) e ? self->fechar() : self->ler();
        });
    }

    void ler() {
        char buf[4096];
        for (;;) {
            error_code ec;
            const size_t n = socket.read_some(asio::buffer(buf), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) return esperar();
            if (ec == asio::error::eof) return concluir(true);
            if (ec) return fechar();
            const std::string_view novos(buf, n);
            const bool pronta = fim_da_cabeca.acrescentar(novos);
            lidos.append(novos);
            bool fora = false, despejou = false;
            {
                std::lock_guard lk(nucleo.guarda);
                fora = !na_lista;  // closed for another meanwhile
                if (!fora) {
                    bytes += n;
                    nucleo.bytes_cabecas += n;
                    while (nucleo.bytes_cabecas > Servidor::CABECAS_EM_MEMORIA_MAX && !nucleo.cabecas.empty()) {
                        nucleo.despejar_mais_antiga();
                        despejou = true;
                    }
                    fora = !na_lista;
                }
            }
            if (despejou && nucleo.rajada_limite.comeca())
                nucleo.log("http: cabeçalhos incompletos demais na memória; as conexões ociosas mais antigas são "
                           "fechadas");
            if (fora) return fechar();
            if (pronta) return concluir(false);
        }
    }

    // Out of the list, its place given back; guarda held.
    void sair() {
        if (!na_lista) return;
        nucleo.cabecas.erase(posicao);
        na_lista = false;
        nucleo.bytes_cabecas -= bytes;
        bytes = 0;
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

    // The head is in (or the client ended): the request goes to a thread,
    // unless there is nothing to answer.
    void concluir(bool fim) {
        if (encerrada) return;
        PedidoLido pedido = ler_pedido(lidos, fim);
        if (!pedido.first && pedido.second.status == 0) return fechar();
        Vaga v;
        {
            std::lock_guard lk(nucleo.guarda);
            if (na_lista && !nucleo.fechado) {
                v = std::move(vaga);
                sair();
            }
        }
        if (!v.ativa()) return fechar();
        encerrada = true;
        prazo.cancel();
        lidos = {};
        nucleo.entregar(Tarefa{std::move(socket), cliente, std::move(pedido), std::move(v)});
    }
};

}  // namespace http_interno

void Servidor::Nucleo::despejar_mais_antiga() {
    const std::shared_ptr<Cabeca> c = cabecas.front();
    c->sair();
    asio::post(c->laco.ioc, [c] { c->fechar(); });
}

void Servidor::Nucleo::aceitar() {
    const size_t n = lacos_ativos.load();
    Laco& destino = *lacos[proximo++ % n];
    aceitador->async_accept(destino.ioc, [self = shared_from_this(), &destino](const error_code& ec, tcp::socket s) {
        self->aceitando = false;
        self->aceitou(ec, std::move(s), destino);
    });
    aceitando = true;
}

void Servidor::Nucleo::aceitou(const error_code& ec, tcp::socket socket, Laco& laco) {
    {
        std::lock_guard lk(guarda);
        if (fechado) return;
    }
    if (ec == asio::error::operation_aborted) return;
    if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset)
        return aceitar();  // gone before it was taken
    if (ec) {
        // Out of descriptors (or memory for a socket): a pause, then on. The
        // connection waits in the listen queue meanwhile.
        if (rajada_aceitar.comeca())
            reserva.com_ela_livre([&] {
                log("http: sem recursos para aceitar conexões (" + ec.message() + "); nova tentativa em instantes");
            });
        pausa->expires_after(PAUSA);
        pausa->async_wait([self = shared_from_this()](const error_code& e) {
            self->aceitando = false;
            if (!e) self->aceitar();
        });
        aceitando = true;
        return;
    }
    try {
        receber(std::move(socket), laco);
    } catch (const std::exception& e) {
        // No memory for it: the connection closes with its socket.
        if (rajada_aceitar.comeca()) log(std::string("http: sem recursos para uma conexão (") + e.what() + ")");
    }
    aceitar();
}

void Servidor::Nucleo::receber(tcp::socket socket, Laco& laco) {
    error_code ec;
    const tcp::endpoint cliente = socket.remote_endpoint(ec);
    if (ec) return;  // already gone
    auto c = std::make_shared<Cabeca>(*this, laco, std::move(socket), cliente);
    {
        std::lock_guard lk(guarda);
        if (fechado) return;
        if (abertas.load() >= conexoes_max) {
            if (rajada_limite.comeca())
                log("http: limite de " + std::to_string(conexoes_max) +
                    " conexões atingido; as ociosas mais antigas são fechadas");
            if (cabecas.empty()) return;  // every one is a running request: this one closes
            despejar_mais_antiga();
        }
        cabecas.push_back(c);
        c->posicao = std::prev(cabecas.end());
        c->na_lista = true;
        abertas.fetch_add(1);
        c->vaga = Vaga(&abertas);
    }
    asio::post(laco.ioc, [c] { c->iniciar(); });
}

// To the most recently idle thread, else to a new one.
void Servidor::Nucleo::entregar(Tarefa t) {
    {
        std::unique_lock lk(guarda);
        if (fechado) return;
        if (!ociosos.empty()) {
            const std::shared_ptr<Fio> f = std::move(ociosos.back());
            ociosos.pop_back();
            f->tarefa.emplace(std::move(t));
            lk.unlock();
            f->cv.notify_one();
            return;
        }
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
    try {
        Conexao conexao(std::move(t.socket), t.cliente);
        Handler h(conexao, ouvinte, std::move(t.pedido));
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

// Runs a loop until it has no more work; a handler that throws is logged and
// the loop goes on (on the accepting loop, accepting goes on too).
void Servidor::Nucleo::rodar(Laco& laco, bool aceita) {
    for (;;) {
        try {
            laco.ioc.run();
            return;
        } catch (const std::exception& e) {
            if (rajada_laco.comeca()) log(std::string("http: falha no laço de eventos (") + e.what() + ")");
        } catch (...) {
        }
        if (aceita) {
            asio::post(laco.ioc, [this] {
                if (aceitando) return;
                {
                    std::lock_guard lk(guarda);
                    if (fechado) return;
                }
                aceitar();
            });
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
        while (!cabecas.empty()) {
            abertas_agora.push_back(cabecas.front());
            cabecas.front()->sair();
        }
        fios = ociosos;
    }
    asio::post(lacos[0]->ioc, [self = shared_from_this()] {
        error_code ec;
        self->aceitador->close(ec);
        self->pausa->cancel();
    });
    for (const auto& c : abertas_agora) asio::post(c->laco.ioc, [c] { c->fechar(); });
    for (const auto& l : lacos) l->trabalho.reset();
    for (const auto& f : fios) f->cv.notify_one();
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

Servidor::Servidor(int porta) : Servidor(porta, Opcoes{}) {}

Servidor::Servidor(int porta, Opcoes opcoes) : nucleo_(std::make_shared<Nucleo>()) {
    if (porta < 0 || porta > 65535) throw Falha("porta inválida: " + std::to_string(porta), TipoErro::valor);
    Nucleo& n = *nucleo_;
    n.log = opcoes.log ? std::move(opcoes.log) : FuncaoLog(log_padrao);
    n.conexoes_max = opcoes.conexoes_max ? opcoes.conexoes_max : conexoes_max_padrao();
    for (size_t i = 0; i < LACOS; ++i) n.lacos.push_back(std::make_unique<Laco>());
    n.aceitador.emplace(n.lacos[0]->ioc);
    n.pausa.emplace(n.lacos[0]->ioc);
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
    {
        std::lock_guard lk(n->guarda);
        if (n->fechado) return;
    }
    // The other loops on threads of their own; a loop whose thread cannot
    // start gets no connections.
    std::vector<std::thread> fios;
    for (size_t i = 1; i < n->lacos.size(); ++i) {
        try {
            fios.emplace_back([n, i] { n->rodar(*n->lacos[i], false); });
        } catch (const std::exception&) {
            break;
        }
    }
    n->lacos_ativos.store(fios.size() + 1);
    asio::post(n->lacos[0]->ioc, [n] { n->aceitar(); });
    n->rodar(*n->lacos[0], true);
    for (auto& f : fios) f.join();
}

void Servidor::parar() { nucleo_->parar(); }

}  // namespace davu
