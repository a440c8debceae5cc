#pragma once
// Time limits of a test's blocking socket, on every system, and reading it to
// its end.
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/time.h>
#endif

namespace davu::teste {

// Blocking reads and writes of `s` give up after `t` (the socket option
// takes milliseconds on Windows, a timeval elsewhere).
inline void limitar_espera(boost::asio::ip::tcp::socket& s, std::chrono::milliseconds t) {
#ifdef _WIN32
    const DWORD ms = static_cast<DWORD>(t.count());
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{};
    tv.tv_sec = t.count() / 1000;
    tv.tv_usec = (t.count() % 1000) * 1000;
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
#endif
}

// Everything `s` receives until its peer ends its sending or the connection
// fails; `ec` is what ended it (eof: the peer's end).
inline std::string ler_ate_o_fim(boost::asio::ip::tcp::socket& s, boost::system::error_code& ec) {
    std::string r;
    char buf[65536];
    for (;;) {
        const size_t n = s.read_some(boost::asio::buffer(buf), ec);
        if (ec) return r;
        r.append(buf, n);
    }
}

inline std::string ler_ate_o_fim(boost::asio::ip::tcp::socket& s) {
    boost::system::error_code ec;
    return ler_ate_o_fim(s, ec);
}

}  // namespace davu::teste
