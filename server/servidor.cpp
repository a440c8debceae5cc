#include "server/servidor.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "comum/erros.h"
#include "server/conexao.h"

namespace davu {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A connection on its way to a thread, with the event loop its socket belongs to.
struct Tarefa {
    std::unique_ptr<asio::io_context> laco;  // declared first: outlives the socket
    tcp::socket socket;
    tcp::endpoint cliente;
};

// One kept thread; `tarefa` is guarded by Servidor::Fios::guarda.
struct Fio {
    std::condition_variable cv;
    std::optional<Tarefa> tarefa;
};

}  // namespace

struct Servidor::Fios : std::enable_shared_from_this<Servidor::Fios> {
    std::mutex guarda;
    std::vector<std::shared_ptr<Fio>> ociosos;             // idle threads, the most recently idle last
    std::vector<std::unique_ptr<asio::io_context>> lacos;  // event loops no connection uses
    bool fechado = false;
    Ouvinte ouvinte;

    // A loop to accept the next connection into.
    std::unique_ptr<asio::io_context> laco() {
        {
            std::lock_guard lk(guarda);
            if (!lacos.empty()) {
                auto l = std::move(lacos.back());
                lacos.pop_back();
                return l;
            }
        }
        return std::make_unique<asio::io_context>(1);
    }

    void guardar(std::unique_ptr<asio::io_context> l) {
        std::lock_guard lk(guarda);
        if (lacos.size() < OCIOSOS_MAX) lacos.push_back(std::move(l));
    }

    // To the most recently idle thread, else to a new one.
    void entregar(Tarefa t) {
        {
            std::unique_lock lk(guarda);
            if (!ociosos.empty()) {
                const std::shared_ptr<Fio> f = std::move(ociosos.back());
                ociosos.pop_back();
                f->tarefa.emplace(std::move(t));
                lk.unlock();
                f->cv.notify_one();
                return;
            }
        }
        auto f = std::make_shared<Fio>();
        f->tarefa.emplace(std::move(t));
        try {
            std::thread([fios = shared_from_this(), f] { fios->trabalhar(f); }).detach();
        } catch (const std::system_error&) {
            // No thread could be started: the connection closes unanswered.
        }
    }

    void fechar() {
        std::lock_guard lk(guarda);
        fechado = true;
        for (const auto& f : ociosos) f->cv.notify_one();
    }

    void trabalhar(const std::shared_ptr<Fio>& f) {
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
            // Out of memory keeping a thread or a loop: this thread ends.
        }
    }

    void atender(Tarefa t) {
        bool limpo = false;
        try {
            Conexao conexao(*t.laco, std::move(t.socket), t.cliente);
            { Handler h(conexao, ouvinte); }
            limpo = conexao.laco_limpo();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "falha na conexão: %s\n", e.what());
        } catch (...) {
        }
        // A loop whose run broke may still hold work of that connection.
        if (limpo) guardar(std::move(t.laco));
    }

    // Idle until the next connection. False: the thread ends (closed, enough
    // threads idle already, or none came in time).
    bool esperar(const std::shared_ptr<Fio>& f) {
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
};

Servidor::Servidor(int porta) : aceitador_(ioc_), fios_(std::make_shared<Fios>()) {
    if (porta < 0 || porta > 65535) throw Falha("porta inválida: " + std::to_string(porta), TipoErro::valor);
    boost::system::error_code ec;
    const tcp::endpoint ponto(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(porta));
    aceitador_.open(ponto.protocol(), ec);
#ifndef _WIN32
    if (!ec) aceitador_.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) aceitador_.bind(ponto, ec);
    if (!ec) aceitador_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw Falha("não foi possível escutar em 127.0.0.1:" + std::to_string(porta) + ": " + ec.message(),
                        TipoErro::rede);
    ouvinte_.porta = aceitador_.local_endpoint().port();
    fios_->ouvinte = ouvinte_;
}

Servidor::~Servidor() {
    parado_.store(true);
    boost::system::error_code ec;
    aceitador_.close(ec);
    fios_->fechar();
}

void Servidor::servir() {
    std::unique_ptr<asio::io_context> laco;
    while (!parado_.load()) {
        if (!laco) laco = fios_->laco();
        boost::system::error_code ec;
        tcp::endpoint cliente;
        tcp::socket socket = aceitador_.accept(*laco, cliente, ec);
        if (parado_.load()) break;
        if (ec) {
            if (ec == asio::error::bad_descriptor || ec == asio::error::operation_aborted) break;
            // Out of descriptors and the like: wait a moment and go on.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        fios_->entregar(Tarefa{std::move(laco), std::move(socket), cliente});
    }
    fios_->fechar();
}

void Servidor::parar() {
    if (parado_.exchange(true)) return;
    // A blocking accept wakes only with a connection: make one.
    boost::system::error_code ec;
    asio::io_context ioc;
    tcp::socket s(ioc);
    s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(ouvinte_.porta)), ec);
}

}  // namespace davu
