#include "tests/support/speech_service/speech_service.h"

#include "platform/runtime/notify.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace quorvel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

struct Connection : std::enable_shared_from_this<Connection> {
    Connection(tcp::socket socket, ssl::context& tls)
        : ws(std::move(socket), tls) {}
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
    std::size_t index = 0;
    platform::Notify arrived; // a frame was recorded, or the reader ended
    bool reader_done = false; // io thread only
    std::size_t text_cursor = 0;
};

struct SpeechService::Impl {
    Impl()
        : tls(ssl::context::tls_server) {}

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<ConnectionRecord> records; // guarded by mutex
    ssl::context tls;
    std::vector<Step> script;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::vector<std::weak_ptr<Connection>> live; // io thread only
    std::thread thread;
    std::uint16_t port = 0;

    std::size_t add_record() {
        std::lock_guard lock(mutex);
        records.push_back({});
        records.back().started = std::chrono::steady_clock::now();
        return records.size() - 1;
    }

    template <typename Fn> void update(std::size_t index, Fn&& fn) {
        {
            std::lock_guard lock(mutex);
            fn(records[index]);
        }
        changed.notify_all();
    }

    void record(Connection& conn, ReceivedFrame frame) {
        update(conn.index, [&](ConnectionRecord& r) { r.frames.push_back(std::move(frame)); });
        conn.arrived.notify_one();
    }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(tcp::socket socket);
    asio::awaitable<void> read_loop(std::shared_ptr<Connection> conn);
    asio::awaitable<void> play(std::shared_ptr<Connection> conn);
};

asio::awaitable<void> SpeechService::Impl::accept_loop() {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec) {
            co_return;
        }
        asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> SpeechService::Impl::serve(tcp::socket socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto conn = std::make_shared<Connection>(std::move(socket), tls);
    conn->index = add_record();
    live.push_back(conn);

    auto [tls_ec] =
        co_await conn->ws.next_layer().async_handshake(ssl::stream_base::server, use_tuple);
    if (tls_ec) {
        update(conn->index, [](ConnectionRecord& r) { r.tls_failed = r.ended = true; });
        co_return;
    }
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [read_ec, n] =
        co_await http::async_read(conn->ws.next_layer(), buffer, request, use_tuple);
    if (read_ec) {
        update(conn->index, [](ConnectionRecord& r) { r.ended = true; });
        co_return;
    }
    update(conn->index, [&](ConnectionRecord& r) {
        r.target = std::string(request.target());
        r.host = std::string(request[http::field::host]);
        for (const auto& field : request) {
            r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
    });
    conn->ws.auto_fragment(false);
    conn->ws.read_message_max(64 * 1024 * 1024);
    conn->ws.control_callback(
        [this, raw = conn.get()](websocket::frame_type kind, beast::string_view payload) {
            using K = ReceivedFrame::Kind;
            const K k = kind == websocket::frame_type::ping   ? K::Ping
                        : kind == websocket::frame_type::pong ? K::Pong
                                                              : K::Close;
            record(*raw, {k, std::string(payload)});
        });
    auto [accept_ec] = co_await conn->ws.async_accept(request, use_tuple);
    if (accept_ec) {
        update(conn->index, [](ConnectionRecord& r) { r.ended = true; });
        co_return;
    }
    asio::co_spawn(io, read_loop(conn), asio::detached);
    co_await play(conn);
}

asio::awaitable<void> SpeechService::Impl::read_loop(std::shared_ptr<Connection> conn) {
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await conn->ws.async_read(buffer, use_tuple);
        if (ec) {
            break;
        }
        const auto kind =
            conn->ws.got_text() ? ReceivedFrame::Kind::Text : ReceivedFrame::Kind::Binary;
        record(*conn, {kind, beast::buffers_to_string(buffer.data())});
        buffer.consume(buffer.size());
    }
    conn->reader_done = true;
    update(conn->index, [](ConnectionRecord& r) { r.ended = true; });
    conn->arrived.notify_one();
}

asio::awaitable<void> SpeechService::Impl::play(std::shared_ptr<Connection> conn) {
    auto& ws = conn->ws;
    for (const Step& step : script) {
        switch (step.kind) {
        case Step::Kind::WaitText:
        case Step::Kind::WaitBinary:
        case Step::Kind::WaitFrames:
            for (;;) {
                bool found = false;
                {
                    std::lock_guard lock(mutex);
                    const auto& frames = records[conn->index].frames;
                    if (step.kind == Step::Kind::WaitText) {
                        for (std::size_t i = conn->text_cursor; i < frames.size(); ++i) {
                            if (frames[i].kind == ReceivedFrame::Kind::Text &&
                                frames[i].data.find(step.data) != std::string::npos) {
                                conn->text_cursor = i + 1;
                                found = true;
                                break;
                            }
                        }
                    } else if (step.kind == Step::Kind::WaitFrames) {
                        found = frames.size() >= step.count;
                    } else {
                        std::size_t binaries = 0;
                        for (const auto& f : frames) {
                            binaries += f.kind == ReceivedFrame::Kind::Binary;
                        }
                        found = binaries >= step.count;
                    }
                }
                if (found) {
                    break;
                }
                if (conn->reader_done) {
                    co_return;
                }
                co_await conn->arrived.notified();
            }
            break;
        case Step::Kind::SendText: {
            ws.text(true);
            auto [ec, n] = co_await ws.async_write(asio::buffer(step.data), use_tuple);
            if (ec) {
                co_return;
            }
            break;
        }
        case Step::Kind::SendBinary: {
            ws.binary(true);
            auto [ec, n] = co_await ws.async_write(asio::buffer(step.data), use_tuple);
            if (ec) {
                co_return;
            }
            break;
        }
        case Step::Kind::Ping: {
            websocket::ping_data payload(step.data.begin(), step.data.end());
            auto [ec] = co_await ws.async_ping(payload, use_tuple);
            if (ec) {
                co_return;
            }
            break;
        }
        case Step::Kind::Close: {
            // Not awaited: the close completes only when the client answers, and a client
            // that is not reading never does.
            websocket::close_reason reason(static_cast<websocket::close_code>(step.code),
                                           step.data);
            ws.async_close(reason, [conn](boost::system::error_code) {});
            break;
        }
        case Step::Kind::Sleep: {
            asio::steady_timer timer(io, step.delay);
            co_await timer.async_wait(use_tuple);
            break;
        }
        case Step::Kind::Drop: {
            boost::system::error_code ignored;
            auto& socket = beast::get_lowest_layer(ws).socket();
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
            co_return;
        }
        case Step::Kind::Reset: {
            boost::system::error_code ignored;
            auto& socket = beast::get_lowest_layer(ws).socket();
            socket.set_option(asio::socket_base::linger(true, 0), ignored);
            socket.close(ignored);
            co_return;
        }
        }
    }
}

Result<std::unique_ptr<SpeechService>> SpeechService::start(Options options) {
    auto impl = std::make_unique<Impl>();
    boost::system::error_code ec;
    impl->tls.use_certificate_chain_file(options.cert.string(), ec);
    if (!ec) {
        impl->tls.use_private_key_file(options.key.string(), ssl::context::pem, ec);
    }
    if (ec) {
        return fail("cannot load the service certificate", ec.message());
    }
    impl->script = std::move(options.script);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        impl->acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return fail("cannot listen", ec.message());
    }
    impl->port = impl->acceptor.local_endpoint().port();
    asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
    impl->thread = std::thread([io = &impl->io] { io->run(); });
    return std::unique_ptr<SpeechService>(new SpeechService(std::move(impl)));
}

SpeechService::SpeechService(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl)) {}

SpeechService::~SpeechService() {
    asio::post(m_impl->io, [impl = m_impl.get()] {
        boost::system::error_code ignored;
        impl->acceptor.close(ignored);
        for (auto& weak : impl->live) {
            if (auto conn = weak.lock()) {
                beast::get_lowest_layer(conn->ws).socket().close(ignored);
            }
        }
        impl->io.stop();
    });
    m_impl->thread.join();
}

std::uint16_t SpeechService::port() const {
    return m_impl->port;
}
std::string SpeechService::ip_host() const {
    return "127.0.0.1:" + std::to_string(port());
}
std::string SpeechService::name_host() const {
    return "localhost:" + std::to_string(port());
}

std::vector<ConnectionRecord> SpeechService::connections() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->records;
}

bool SpeechService::wait_ended(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, limit, [&] {
        if (m_impl->records.size() < n) {
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!m_impl->records[i].ended) {
                return false;
            }
        }
        return true;
    });
}

bool SpeechService::wait_frames(std::size_t index, std::size_t n,
                                std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, limit, [&] {
        return m_impl->records.size() > index && m_impl->records[index].frames.size() >= n;
    });
}

} // namespace quorvel::test
