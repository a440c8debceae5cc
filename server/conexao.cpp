#include "server/conexao.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>

#include "comum/erros.h"

namespace davu {

namespace asio = boost::asio;
namespace beast = boost::beast;

Conexao::Conexao(std::unique_ptr<asio::io_context> ioc, asio::ip::tcp::socket socket)
    : ioc_(std::move(ioc)), stream_(std::move(socket)) {
    beast::error_code ec;
    // Headers and body go out in separate writes: no waiting on Nagle.
    stream_.socket().set_option(asio::ip::tcp::no_delay(true), ec);
    const auto ponta = stream_.socket().remote_endpoint(ec);
    if (!ec) cliente_ = ponta.address().to_string() + ":" + std::to_string(ponta.port());
}

Conexao::~Conexao() {
    beast::error_code ec;
    stream_.socket().close(ec);
}

size_t Conexao::ler(char* destino, size_t n, Duracao limite) {
    // A time-out cancels the read but keeps the connection open, so that the
    // client still gets an answer.
    beast::error_code erro;
    size_t lidos = 0;
    bool esgotou = false;
    auto& socket = stream_.socket();
    asio::steady_timer relogio(*ioc_, limite);
    socket.async_read_some(asio::buffer(destino, n), [&](beast::error_code ec, size_t k) {
        erro = ec;
        lidos = k;
        relogio.cancel();
    });
    relogio.async_wait([&](beast::error_code ec) {
        if (ec) return;
        esgotou = true;
        beast::error_code e2;
        socket.cancel(e2);
    });
    ioc_->restart();
    ioc_->run();
    if (lidos > 0) return lidos;
    if (erro == asio::error::eof) return 0;
    if (esgotou) throw Falha("tempo esgotado lendo o pedido", TipoErro::tempo);
    if (erro) throw Falha(erro.message(), TipoErro::conexao);
    return lidos;
}

void Conexao::escrever(std::string_view dados, Duracao limite) {
    if (dados.empty()) return;
    beast::error_code erro;
    stream_.expires_after(limite);
    asio::async_write(stream_, asio::buffer(dados.data(), dados.size()),
                      [&](beast::error_code ec, size_t) { erro = ec; });
    ioc_->restart();
    ioc_->run();
    if (erro) throw Falha(erro.message(), TipoErro::conexao);
}

void Conexao::encerrar(bool escoar) {
    beast::error_code ec;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (!escoar || ec) return;
    // Drain for a little while: a client that is still sending its body gets
    // our answer instead of a reset.
    const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t total = 0;
    char lixo[16384];
    try {
        while (total < (size_t(1) << 30)) {
            const auto agora = std::chrono::steady_clock::now();
            if (agora >= fim) break;
            const size_t n = ler(lixo, sizeof lixo, fim - agora);
            if (n == 0) break;
            total += n;
        }
    } catch (const std::exception&) {
    }
}

}  // namespace davu
