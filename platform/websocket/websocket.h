// A WebSocket client over TLS (wss only).
//
// Trust is the operating system's store (OpenSSL's default paths, so SSL_CERT_FILE and
// SSL_CERT_DIR apply); SNI is sent for host names and the peer's certificate must name the
// host (or IP address) of the URL. Nagle is off. Each message goes out as one frame.
//
// Contract:
// - connect() and every call on Sender and Receiver are made from one task, which runs on
//   a strand (Runtime::spawn does that) or on a single-threaded io_context.
// - Received frames arrive in order as Receiver items: text, binary, ping, pong, close.
//   The client answers every ping with a pong carrying the ping's payload on its own, as
//   it reads.
// - After a close frame the stream ends (StreamEnd); any other failure is a ReadError with
//   the library's own description, after which the stream has ended too.
// - A message larger than max_message_bytes is a ReadError.
// - The client never starts a closing handshake. When both Sender and Receiver are gone
//   the TCP connection is closed without a close frame.
// - Error texts never contain the URL (its query may carry a secret).
#pragma once

#include "platform/common/error.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/notify.h"
#include "platform/websocket/url.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

namespace quorvel::platform::ws {

enum class FrameKind { Text, Binary, Ping, Pong, Close };

struct Frame {
    FrameKind kind = FrameKind::Text;
    std::string data;                        // payload; for Close the reason
    std::optional<std::uint16_t> close_code; // Close only; none when the frame had no code
};

struct ReadError {
    std::string text;
};

struct StreamEnd {};

using ReadItem = std::variant<Frame, ReadError, StreamEnd>;

// "Text(5 bytes)", "Ping(0 bytes)", "Close(1000 \"bye\")", "ReadError(...)", "StreamEnd".
std::string describe(const ReadItem& item);

struct ConnectOptions {
    std::size_t max_message_bytes = 16 * 1024 * 1024;
};

struct Connection;

class Sender {
public:
    // Each writes one frame and completes once it is handed to the socket.
    boost::asio::awaitable<Status> send_text(std::string text);
    boost::asio::awaitable<Status> send_binary(std::span<const std::uint8_t> bytes);

    struct Shared;
    explicit Sender(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared)) {}

private:
    std::shared_ptr<Shared> m_shared;
};

class Receiver {
public:
    // The next item if one is ready; otherwise starts reading (when no read runs) and
    // arranges for `waker` to be notified when an item is ready.
    Polled<ReadItem> poll(const std::shared_ptr<Notify>& waker);
    // Waits for the next item.
    boost::asio::awaitable<ReadItem> next();
    // Waits at most `limit`; nothing when the time ran out. The read in progress goes on:
    // what it brings is kept for the next call.
    boost::asio::awaitable<std::optional<ReadItem>>
    next_for(std::chrono::steady_clock::duration limit);

    explicit Receiver(std::shared_ptr<Sender::Shared> shared);

private:
    std::shared_ptr<Sender::Shared> m_shared;
    std::shared_ptr<Notify> m_waker;
};

struct Connection {
    Sender sender;
    Receiver receiver;
    unsigned status = 0; // HTTP status of the handshake response (101)
};

// Opens `url` ("wss://host[:port]/path?query"): resolve, TCP connect, TLS handshake with
// verification, WebSocket handshake. A URL that parse_wss_url refuses fails before any
// byte is sent. Otherwise the error text is the library's description of the step that
// failed.
boost::asio::awaitable<Result<Connection>> connect(std::string url, ConnectOptions options = {});

} // namespace quorvel::platform::ws
