#include "server/servidor.h"

#include <cstdio>
#include <thread>

#include "comum/erros.h"
#include "server/conexao.h"

namespace davu {

namespace asio = boost::asio;
using asio::ip::tcp;

Servidor::Servidor(int porta) : aceitador_(ioc_) {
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
}

Servidor::~Servidor() {
    parado_.store(true);
    boost::system::error_code ec;
    aceitador_.close(ec);
}

void Servidor::servir() {
    while (!parado_.load()) {
        auto ioc = std::make_unique<asio::io_context>(1);
        boost::system::error_code ec;
        tcp::socket socket = aceitador_.accept(*ioc, ec);
        if (parado_.load()) break;
        if (ec) {
            if (parado_.load() || ec == asio::error::bad_descriptor || ec == asio::error::operation_aborted) break;
            // Out of descriptors and the like: wait a moment and go on.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const Ouvinte* ouvinte = &ouvinte_;
        try {
            std::thread([ioc = std::move(ioc), socket = std::move(socket), o = *ouvinte]() mutable {
                try {
                    Conexao conexao(std::move(ioc), std::move(socket));
                    Handler atender(conexao, o);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "falha na conexão: %s\n", e.what());
                } catch (...) {
                }
            }).detach();
        } catch (const std::system_error&) {
            // No thread could be started: the connection closes unanswered.
        }
    }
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
