#pragma once
// A raw client of the test server, one plain socket (so that a flood of them
// costs one descriptor each): what it sends goes out as it is; reads wait at
// most 20 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace davu::teste {

class Cliente {
public:
    explicit Cliente(int porta) : s_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (s_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(porta));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            const int e = errno;
            ::close(s_);
            throw std::runtime_error(std::string("connect: ") + std::strerror(e));
        }
        espera(20000);
    }
    ~Cliente() { fechar(); }
    Cliente(const Cliente&) = delete;
    Cliente& operator=(const Cliente&) = delete;

    bool mandar(std::string_view dados) {
        while (!dados.empty()) {
            const ssize_t n = ::send(s_, dados.data(), dados.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            dados.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    // Sends `bloco` again and again until `total` bytes went out or the server closed.
    void inundar(const std::string& bloco, size_t total) {
        for (size_t n = 0; n < total && mandar(bloco); n += bloco.size()) {
        }
    }
    // Everything up to the server's end of sending.
    std::string resposta() {
        std::string r;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(s_, buf, sizeof buf, 0);
            if (n <= 0) break;
            r.append(buf, static_cast<size_t>(n));
        }
        return r;
    }
    // Whether the server has closed the connection: waits up to `ms` for the
    // end of its sending (false while it keeps it open and sends nothing).
    bool fechada_pelo_servidor(int ms) {
        espera(ms);
        char c;
        const ssize_t n = ::recv(s_, &c, 1, 0);
        const bool fechada = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        espera(20000);
        return fechada;
    }
    void fechar() {
        if (s_ >= 0) ::close(s_);
        s_ = -1;
    }
    int descritor() const { return s_; }

private:
    void espera(int ms) {
        timeval t{ms / 1000, (ms % 1000) * 1000};
        ::setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    int s_;
};

}  // namespace davu::teste
