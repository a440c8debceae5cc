#pragma once
// A raw client of the test server: what it sends goes out as it is; reads
// wait at most 20 s. Every client shares one context, which never runs (its
// sockets are only read and written blocking), so that a flood of them costs
// one descriptor each.
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio.hpp>

#include "tests/apoio/soquete.h"

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace davu::teste {

class Cliente {
public:
    explicit Cliente(int porta) : s_(contexto()) {
        s_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(porta)});
        limitar_espera(s_, std::chrono::seconds(20));
    }

    bool mandar(std::string_view dados) {
        boost::system::error_code ec;
        boost::asio::write(s_, boost::asio::buffer(dados.data(), dados.size()), ec);
        return !ec;
    }
    // Sends `bloco` again and again until `total` bytes went out or the server closed.
    void inundar(const std::string& bloco, size_t total) {
        for (size_t n = 0; n < total && mandar(bloco); n += bloco.size()) {
        }
    }
    // What has come, at least a byte, or 0 at the end or after the wait. (The
    // system's own receive: Asio's would go on waiting past the time limit.)
    size_t receber(char* destino, size_t n) {
        const auto k = ::recv(s_.native_handle(), destino, static_cast<int>(n), 0);
        return k > 0 ? static_cast<size_t>(k) : 0;
    }
    // Everything up to the server's end of sending.
    std::string resposta() {
        std::string r;
        char buf[65536];
        for (size_t n; (n = receber(buf, sizeof buf)) > 0;) r.append(buf, n);
        return r;
    }
    // Whether the server has closed the connection: waits up to `ms` for the
    // end of its sending (false while it keeps it open and sends nothing).
    bool fechada_pelo_servidor(int ms) {
        limitar_espera(s_, std::chrono::milliseconds(ms));
        char c;
        const auto k = ::recv(s_.native_handle(), &c, 1, 0);
#ifdef _WIN32
        const bool esperou = k < 0 && ::WSAGetLastError() == WSAETIMEDOUT;
#else
        const bool esperou = k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
#endif
        limitar_espera(s_, std::chrono::seconds(20));
        return k == 0 || (k < 0 && !esperou);
    }
    // A small receive buffer, as a slow reader has.
    void buffer_de_recepcao(int bytes) {
        boost::system::error_code ec;
        s_.set_option(boost::asio::socket_base::receive_buffer_size(bytes), ec);
    }
    void fechar() {
        boost::system::error_code ec;
        s_.close(ec);
    }

private:
    static boost::asio::io_context& contexto() {
        static boost::asio::io_context c;
        return c;
    }
    boost::asio::ip::tcp::socket s_;
};

}  // namespace davu::teste
