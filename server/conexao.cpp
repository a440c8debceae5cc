#include "server/conexao.h"

#include <algorithm>
#include <array>

#include <boost/asio/write.hpp>

#include "comum/erros.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>

#include <cerrno>
#endif

namespace davu {

namespace asio = boost::asio;
using boost::system::error_code;

Conexao::Conexao(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& cliente)
    : socket_(std::move(socket)), cliente_(cliente) {
    error_code ec;
    // Headers and body may go out in separate writes: no waiting on Nagle.
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
}

Conexao::~Conexao() {
    error_code ec;
    socket_.close(ec);
}

std::string Conexao::cliente() const {
    return cliente_.address().to_string() + ":" + std::to_string(cliente_.port());
}

bool esperar_socket(asio::ip::tcp::socket& socket, bool escrita, std::chrono::steady_clock::duration limite) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    for (;;) {
        const auto falta = std::chrono::ceil<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
        if (falta.count() <= 0) return false;
        const int ms = static_cast<int>(std::min<int64_t>(falta.count(), 1 << 30));
#ifdef _WIN32
        WSAPOLLFD p{static_cast<SOCKET>(socket.native_handle()), static_cast<SHORT>(escrita ? POLLOUT : POLLIN), 0};
        const int r = ::WSAPoll(&p, 1, ms);
        if (r < 0) throw Falha("WSAPoll: " + std::to_string(::WSAGetLastError()), TipoErro::conexao);
#else
        pollfd p{socket.native_handle(), static_cast<short>(escrita ? POLLOUT : POLLIN), 0};
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw Falha(error_code(errno, boost::system::system_category()).message(), TipoErro::conexao);
#endif
        // Ready, or an error or hang-up that the next read or write reports.
        if (r > 0) return true;
    }
}

size_t Conexao::ler(char* destino, size_t n, Duracao limite) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    for (;;) {
        error_code erro;
        const size_t lidos = socket_.read_some(asio::buffer(destino, n), erro);
        if (!erro) return lidos;
        if (erro == asio::error::eof) return 0;
        if (erro != asio::error::would_block && erro != asio::error::try_again && erro != asio::error::interrupted)
            throw Falha(erro.message(), TipoErro::conexao);
        // A time-out keeps the connection open, so that the client still gets an answer.
        if (!esperar_socket(socket_, false, fim - std::chrono::steady_clock::now()))
            throw Falha("tempo esgotado lendo o pedido", TipoErro::tempo);
    }
}

void Conexao::escrever(std::string_view a, std::string_view b, Duracao sem_progresso) {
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
    while (feitos < total) {
        error_code erro;
        const size_t k = socket_.write_some(restantes(), erro);
        feitos += k;
        if (!erro) continue;
        if (erro != asio::error::would_block && erro != asio::error::try_again && erro != asio::error::interrupted)
            throw Falha(erro.message(), TipoErro::conexao);
        // The peer reads slower than we write: it must take more within the deadline.
        if (!esperar_socket(socket_, true, sem_progresso))
            throw Falha("tempo esgotado escrevendo a resposta", TipoErro::tempo);
    }
}

void Conexao::encerrar(bool escoar) {
    error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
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
