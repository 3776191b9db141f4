// The Beast side of the WSS client. Everything that touches the stream runs on the
// connecting task's executor (a strand): the task's own calls, Beast's intermediate
// handlers, and the completion of the one read that may be in flight.
#include "platform/websocket/websocket.h"

#include <deque>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace quorvel::platform::ws {

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(const asio::any_io_executor& ex)
        : tls(ssl::context::tls_client)
        , stream(ex, tls) {}

    ssl::context tls;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> stream;
    beast::flat_buffer buffer;
    std::deque<ReadItem> items;    // ready for the receiver, in order of arrival
    bool reading = false;          // a read is in flight
    bool ended = false;            // the stream has ended: no further read
    std::shared_ptr<Notify> waker; // notified when an item is ready

    void push(ReadItem item) {
        items.push_back(std::move(item));
        if (waker) {
            waker->notify_one();
        }
    }

    void start_read() {
        reading = true;
        stream.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->reading = false;
            if (!ec) {
                Frame frame;
                frame.kind = self->stream.got_text() ? FrameKind::Text : FrameKind::Binary;
                frame.data = beast::buffers_to_string(self->buffer.data());
                self->buffer.consume(self->buffer.size());
                self->push(std::move(frame));
            } else if (ec == websocket::error::closed) {
                self->ended = true;
                self->push(StreamEnd{});
            } else {
                self->ended = true;
                self->push(ReadError{ec.message()});
            }
        });
    }

    void on_control(websocket::frame_type kind, beast::string_view payload) {
        Frame frame;
        frame.data = std::string(payload);
        switch (kind) {
        case websocket::frame_type::ping:
            frame.kind = FrameKind::Ping;
            break;
        case websocket::frame_type::pong:
            frame.kind = FrameKind::Pong;
            break;
        case websocket::frame_type::close: {
            frame.kind = FrameKind::Close;
            const auto& reason = stream.reason();
            frame.data = std::string(reason.reason.data(), reason.reason.size());
            if (reason.code != websocket::close_code::none) {
                frame.close_code = static_cast<std::uint16_t>(reason.code);
            }
            break;
        }
        }
        push(std::move(frame));
    }
};

bool is_ip_address(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

} // namespace

// The owner of the connection as seen by the two halves: when the last half goes, the
// TCP connection is closed (no close frame), which also ends a read still in flight.
struct Sender::Shared {
    explicit Shared(std::shared_ptr<Impl> i)
        : impl(std::move(i)) {}
    ~Shared() {
        auto owned = impl;
        asio::dispatch(owned->stream.get_executor(), [owned] {
            boost::system::error_code ec;
            beast::get_lowest_layer(owned->stream).socket().close(ec);
        });
    }
    std::shared_ptr<Impl> impl;
};

std::string describe(const ReadItem& item) {
    if (const auto* frame = std::get_if<Frame>(&item)) {
        switch (frame->kind) {
        case FrameKind::Text:
            return fmt::format("Text({} bytes)", frame->data.size());
        case FrameKind::Binary:
            return fmt::format("Binary({} bytes)", frame->data.size());
        case FrameKind::Ping:
            return fmt::format("Ping({} bytes)", frame->data.size());
        case FrameKind::Pong:
            return fmt::format("Pong({} bytes)", frame->data.size());
        case FrameKind::Close:
            if (!frame->close_code) {
                return "Close(none)";
            }
            return fmt::format("Close({} \"{}\")", *frame->close_code, frame->data);
        }
    }
    if (const auto* error = std::get_if<ReadError>(&item)) {
        return fmt::format("ReadError({})", error->text);
    }
    return "StreamEnd";
}

asio::awaitable<Status> Sender::send_text(std::string text) {
    auto& stream = m_shared->impl->stream;
    stream.text(true);
    auto [ec, n] = co_await stream.async_write(asio::buffer(text), use_tuple);
    if (ec) {
        co_return fail(ec.message());
    }
    co_return Status{};
}

asio::awaitable<Status> Sender::send_binary(std::span<const std::uint8_t> bytes) {
    auto& stream = m_shared->impl->stream;
    stream.binary(true);
    auto [ec, n] = co_await stream.async_write(asio::buffer(bytes.data(), bytes.size()), use_tuple);
    if (ec) {
        co_return fail(ec.message());
    }
    co_return Status{};
}

Receiver::Receiver(std::shared_ptr<Sender::Shared> shared)
    : m_shared(std::move(shared))
    , m_waker(std::make_shared<Notify>()) {}

Polled<ReadItem> Receiver::poll(const std::shared_ptr<Notify>& waker) {
    Impl& impl = *m_shared->impl;
    impl.waker = waker;
    if (!impl.items.empty()) {
        ReadItem item = std::move(impl.items.front());
        impl.items.pop_front();
        return Polled<ReadItem>::ready(std::move(item));
    }
    if (impl.ended) {
        return Polled<ReadItem>::ready(StreamEnd{});
    }
    if (!impl.reading) {
        impl.start_read();
    }
    return Polled<ReadItem>::pending();
}

asio::awaitable<ReadItem> Receiver::next() {
    for (;;) {
        auto polled = poll(m_waker);
        if (!polled.is_pending()) {
            co_return std::move(*polled.item);
        }
        co_await m_waker->notified();
    }
}

asio::awaitable<std::optional<ReadItem>>
Receiver::next_for(std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto polled = poll(m_waker);
        if (!polled.is_pending()) {
            co_return std::move(polled.item);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            co_return std::nullopt;
        }
        co_await m_waker->notified_for(deadline - now);
    }
}

namespace {

// Beast's client timeouts, our message limit, whole frames only, and pings seen by the owner.
void configure_stream(Impl& impl, const ConnectOptions& options) {
    impl.stream.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    impl.stream.read_message_max(options.max_message_bytes);
    impl.stream.auto_fragment(false);
    impl.stream.control_callback(
        [raw = &impl](websocket::frame_type kind, beast::string_view payload) {
            raw->on_control(kind, payload);
        });
}

} // namespace

asio::awaitable<Result<Connection>> connect(std::string url, ConnectOptions options) {
    auto parsed = parse_wss_url(url);
    if (!parsed) {
        co_return std::unexpected(parsed.error());
    }
    const Url& where = *parsed;
    auto ex = co_await asio::this_coro::executor;
    auto impl = std::make_shared<Impl>(ex);

    boost::system::error_code ec;
    impl->tls.set_default_verify_paths(ec);
    if (ec) {
        co_return fail(ec.message());
    }
    // On the stream itself: its SSL object was made from the context before these settings,
    // and a verify mode set on the context alone would leave the peer unchecked.
    auto& tls_stream = impl->stream.next_layer();
    tls_stream.set_verify_mode(ssl::verify_peer);
    tls_stream.set_verify_callback(ssl::host_name_verification(where.host));
    if (!is_ip_address(where.host) &&
        !SSL_set_tlsext_host_name(tls_stream.native_handle(), where.host.c_str())) {
        co_return fail("cannot set the TLS server name");
    }

    tcp::resolver resolver(ex);
    auto [resolve_ec, endpoints] =
        co_await resolver.async_resolve(where.host, where.port, use_tuple);
    if (resolve_ec) {
        co_return fail(resolve_ec.message());
    }
    auto& tcp_layer = beast::get_lowest_layer(impl->stream);
    auto [connect_ec, endpoint] = co_await tcp_layer.async_connect(endpoints, use_tuple);
    if (connect_ec) {
        co_return fail(connect_ec.message());
    }
    // Without it small frames wait for the peer's delayed ACK (measured: ~86 ms a chunk).
    tcp_layer.socket().set_option(tcp::no_delay(true), ec);

    auto [tls_ec] = co_await tls_stream.async_handshake(ssl::stream_base::client, use_tuple);
    if (tls_ec) {
        co_return fail(tls_ec.message());
    }

    configure_stream(*impl, options);

    websocket::response_type response;
    auto [ws_ec] =
        co_await impl->stream.async_handshake(response, where.authority, where.target, use_tuple);
    if (ws_ec) {
        co_return fail(ws_ec.message());
    }

    auto shared = std::make_shared<Sender::Shared>(impl);
    co_return Connection{Sender(shared), Receiver(shared), response.result_int()};
}

} // namespace quorvel::platform::ws
