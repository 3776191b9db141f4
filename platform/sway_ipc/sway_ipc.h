// The sway IPC socket (the i3 IPC protocol, sway-ipc(7)): each message is the magic
// "i3-ipc", the payload's length and the message type as 32-bit integers in the host's
// byte order, and the payload, JSON text. Replies carry the type of their request; events
// of a subscription carry their type with the high bit set.
//
// Contract: an IpcSocket is one blocking connection, used by one thread at a time. A
// socket that subscribed to events gets them interleaved with replies, so the program
// keeps one socket for commands and another for events. Written by hand: no library for
// this protocol is packaged here, and the framing is a dozen lines.
#pragma once

#include "platform/common/error.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform::sway {

enum class MessageType : std::uint32_t {
    RunCommand = 0,
    Subscribe = 2,
    GetOutputs = 3,
    GetTree = 4,
    GetVersion = 7,
    GetInputs = 100,
    GetSeats = 101,
};

inline constexpr std::uint32_t EVENT_BIT = 0x80000000u;
inline constexpr std::uint32_t BINDING_EVENT = EVENT_BIT | 5;
inline constexpr std::uint32_t SHUTDOWN_EVENT = EVENT_BIT | 6;

inline constexpr std::string_view MAGIC = "i3-ipc";
inline constexpr std::size_t HEADER_SIZE = 14;

struct Message {
    std::uint32_t type = 0;
    std::string payload;
};

// The bytes of one message.
[[nodiscard]] std::string encode_message(std::uint32_t type, std::string_view payload);

struct Header {
    std::uint32_t type = 0;
    std::uint32_t length = 0;
};
// Fails when the bytes do not start with the magic.
[[nodiscard]] Result<Header> decode_header(const std::array<char, HEADER_SIZE>& bytes);

// The socket path of the running sway: $SWAYSOCK; none when it is not set.
[[nodiscard]] std::optional<std::string> socket_from_environment();

class IpcSocket {
public:
    [[nodiscard]] static Result<IpcSocket> connect(const std::string& path);
    IpcSocket(IpcSocket&& other) noexcept;
    IpcSocket& operator=(IpcSocket&& other) noexcept;
    IpcSocket(const IpcSocket&) = delete;
    IpcSocket& operator=(const IpcSocket&) = delete;
    ~IpcSocket();

    [[nodiscard]] Status send(MessageType type, std::string_view payload);
    // Blocks until one whole message arrived.
    [[nodiscard]] Result<Message> receive();
    // send, then the reply (events that come first are skipped).
    [[nodiscard]] Result<Message> request(MessageType type, std::string_view payload);
    // Runs sway commands (several may be joined by ';'); fails with sway's error text when
    // one of them failed.
    [[nodiscard]] Status run_command(std::string_view commands);
    // Subscribes this socket to the events named, e.g. {"binding"}.
    [[nodiscard]] Status subscribe(const nlohmann::json& events);

    [[nodiscard]] int fd() const { return m_fd; }

private:
    explicit IpcSocket(int fd)
        : m_fd(fd) {}
    int m_fd = -1;
};

// The failures in a RUN_COMMAND reply: empty when every command succeeded.
[[nodiscard]] std::string command_errors(const nlohmann::json& reply);

} // namespace quorvel::platform::sway
