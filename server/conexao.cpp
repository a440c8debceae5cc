#include "server/conexao.h"

#include <array>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>

#include "comum/erros.h"

namespace davu {

namespace asio = boost::asio;
namespace beast = boost::beast;

Conexao::Conexao(asio::io_context& ioc, asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& cliente)
    : ioc_(ioc), stream_(std::move(socket)), cliente_(cliente) {
    beast::error_code ec;
    // Headers and body may go out in separate writes: no waiting on Nagle.
    stream_.socket().set_option(asio::ip::tcp::no_delay(true), ec);
    // Reads and writes first take what the socket has at once.
    stream_.socket().non_blocking(true, ec);
}

Conexao::~Conexao() {
    beast::error_code ec;
    stream_.socket().close(ec);
}

std::string Conexao::cliente() const {
    return cliente_.address().to_string() + ":" + std::to_string(cliente_.port());
}

void Conexao::rodar() {
    ioc_.restart();
    try {
        ioc_.run();
    } catch (...) {
        laco_limpo_ = false;
        throw;
    }
}

size_t Conexao::ler(char* destino, size_t n, Duracao limite) {
    auto& socket = stream_.socket();
    beast::error_code erro;
    size_t lidos = socket.read_some(asio::buffer(destino, n), erro);
    if (!erro) return lidos;
    if (erro == asio::error::eof) return 0;
    if (erro != asio::error::would_block) throw Falha(erro.message(), TipoErro::conexao);

    // Nothing there yet: wait for it. A time-out cancels the read but keeps
    // the connection open, so that the client still gets an answer.
    erro = {};
    lidos = 0;
    bool esgotou = false;
    asio::steady_timer relogio(ioc_, limite);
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
    rodar();
    if (lidos > 0) return lidos;
    if (erro == asio::error::eof) return 0;
    if (esgotou) throw Falha("tempo esgotado lendo o pedido", TipoErro::tempo);
    if (erro) throw Falha(erro.message(), TipoErro::conexao);
    return lidos;
}

void Conexao::escrever(std::string_view a, std::string_view b, Duracao limite) {
    // One gather write for both pieces while the socket takes them.
    const size_t total = a.size() + b.size();
    size_t feitos = 0;
    auto restantes = [&] {
        std::array<asio::const_buffer, 2> r;
        if (feitos < a.size()) {
            r[0] = asio::buffer(a.data() + feitos, a.size() - feitos);
            r[1] = asio::buffer(b.data(), b.size());
        } else {
            r[0] = asio::buffer(b.data() + (feitos - a.size()), total - feitos);
        }
        return r;
    };
    beast::error_code erro;
    while (feitos < total) {
        const size_t k = stream_.socket().write_some(restantes(), erro);
        if (erro) break;
        feitos += k;
    }
    if (feitos == total) return;
    if (erro != asio::error::would_block) throw Falha(erro.message(), TipoErro::conexao);

    // The peer reads slower than we write: the rest under a deadline.
    erro = {};
    stream_.expires_after(limite);
    asio::async_write(stream_, restantes(), [&](beast::error_code ec, size_t) { erro = ec; });
    rodar();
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
