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
        throw Falha("porta fora do intervalo 0-65535: " + std::to_string(pref), "ErroValor");
    asio::io_context io;
    for (const int64_t candidata : {pref, int64_t{0}}) {
        // Plain open and bind: no socket options, unlike the listeners themselves.
        tcp::acceptor sonda(io);
        boost::system::error_code ec;
        sonda.open(tcp::v4(), ec);
        if (ec) continue;
        sonda.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(candidata)), ec);
        if (!ec) {
            // The number is read back from the socket because candidate 0 does not name one. A
            // failed query gives port 0, which moves on to the next candidate.
            const int porta = sonda.local_endpoint(ec).port();
            sonda.close(ec);
            if (porta != 0) return porta;
            continue;
        }
        sonda.close(ec);
    }
    throw Falha("sem porta livre", "ErroRede");
}

}  // namespace davu
