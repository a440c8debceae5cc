#include "agente/portas.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "comum/erros.h"

namespace davu {

namespace asio = boost::asio;
using asio::ip::tcp;

int porta_livre(int64_t pref) {
    if (pref < 0 || pref > 65535)
        throw Falha("porta fora do intervalo 0-65535: " + std::to_string(pref), TipoErro::valor);
    asio::io_context io;
    for (const int64_t candidata : {pref, int64_t{0}}) {
        // Bound as the listeners bind: on POSIX with address reuse, so that the
        // TIME-WAIT sockets of a just-ended run do not push a quick restart onto
        // another port (another origin, and the pages' stored data out of reach).
        // A port that something listens on still fails. On Windows the option
        // would let a second socket share the port, so neither sets it there.
        tcp::acceptor sonda(io);
        boost::system::error_code ec;
        sonda.open(tcp::v4(), ec);
        if (ec) continue;
#ifndef _WIN32
        sonda.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
        sonda.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(candidata)), ec);
        if (!ec) {
            const int porta = sonda.local_endpoint(ec).port();
            sonda.close(ec);
            if (porta != 0) return porta;
            continue;
        }
        sonda.close(ec);
    }
    throw Falha("sem porta livre", TipoErro::rede);
}

}  // namespace davu
