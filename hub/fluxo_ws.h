#pragma once
// The TCP layer under the hub's WebSocket streams: a Beast tcp_stream with a
// teardown of our own. When Beast fails a connection (a message above the
// size limit, a bad frame) it sends the close frame and tears the connection
// down, and its teardown (Boost 1.81) stops draining after its first read: a
// peer still sending then gets a reset, and loses the close frame it had not
// read yet. This one reads and discards until the peer ends (the closing
// time-out bounds how long).
#include <array>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace davu {

class FluxoWs {
public:
    using executor_type = boost::beast::tcp_stream::executor_type;

    explicit FluxoWs(boost::asio::ip::tcp::socket socket) : tcp_(std::move(socket)) {}

    executor_type get_executor() noexcept { return tcp_.get_executor(); }
    boost::beast::tcp_stream& next_layer() noexcept { return tcp_; }
    const boost::beast::tcp_stream& next_layer() const noexcept { return tcp_; }

    template <class Buffers, class Handler>
    auto async_read_some(const Buffers& b, Handler&& h) {
        return tcp_.async_read_some(b, std::forward<Handler>(h));
    }
    template <class Buffers, class Handler>
    auto async_write_some(const Buffers& b, Handler&& h) {
        return tcp_.async_write_some(b, std::forward<Handler>(h));
    }

    template <class Handler>
    friend auto async_teardown(boost::beast::role_type papel, FluxoWs& f, Handler&& h) {
        return boost::asio::async_compose<std::decay_t<Handler>, void(boost::system::error_code)>(
            Escoar{f.tcp_.socket(), papel}, h, f.tcp_.socket());
    }
    friend void teardown(boost::beast::role_type papel, FluxoWs& f, boost::system::error_code& ec) {
        auto& s = f.tcp_.socket();
        if (papel == boost::beast::role_type::server) s.shutdown(boost::asio::socket_base::shutdown_send, ec);
        std::array<char, 16384> lixo;
        while (!ec) s.read_some(boost::asio::buffer(lixo), ec);
        if (ec == boost::asio::error::eof) ec = {};
        boost::system::error_code ignorado;
        s.close(ignorado);
    }

private:
    // Our side ends its sending (a server), then reads until the peer's end.
    struct Escoar {
        boost::asio::ip::tcp::socket& s;
        boost::beast::role_type papel;
        std::unique_ptr<std::array<char, 16384>> lixo = std::make_unique<std::array<char, 16384>>();
        bool lendo = false;

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0) {
            if (!lendo) {
                // Even when the shutdown fails the first read goes ahead: it ends
                // at once, and the caller is never called back from here.
                lendo = true;
                boost::system::error_code e;
                if (papel == boost::beast::role_type::server) s.shutdown(boost::asio::socket_base::shutdown_send, e);
                s.async_read_some(boost::asio::buffer(*lixo), std::move(self));
                return;
            }
            if (!ec) {
                s.async_read_some(boost::asio::buffer(*lixo), std::move(self));
                return;
            }
            if (ec == boost::asio::error::eof) ec = {};
            boost::system::error_code ignorado;
            if (papel == boost::beast::role_type::client)
                s.shutdown(boost::asio::socket_base::shutdown_send, ignorado);
            s.close(ignorado);
            self.complete(ec);
        }
    };

    boost::beast::tcp_stream tcp_;
};

}  // namespace davu
