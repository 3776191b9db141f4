#include "platform/sway_ipc/sway_ipc.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvel::platform::sway {

namespace {

[[nodiscard]] Status write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return fail("Failed to write to the sway IPC socket", std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

[[nodiscard]] Status read_all(int fd, char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd, into + done, size - done, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            return fail("sway closed the IPC socket");
        }
        if (n < 0) {
            return fail("Failed to read from the sway IPC socket", std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace

std::string encode_message(std::uint32_t type, std::string_view payload) {
    std::string bytes(MAGIC);
    const auto length = static_cast<std::uint32_t>(payload.size());
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
    bytes.append(payload);
    return bytes;
}

[[nodiscard]] Result<Header> decode_header(const std::array<char, HEADER_SIZE>& bytes) {
    if (std::string_view(bytes.data(), MAGIC.size()) != MAGIC) {
        return fail("The sway IPC socket sent no i3-ipc message");
    }
    Header header;
    std::memcpy(&header.length, bytes.data() + MAGIC.size(), sizeof header.length);
    std::memcpy(&header.type, bytes.data() + MAGIC.size() + 4, sizeof header.type);
    return header;
}

std::optional<std::string> socket_from_environment() {
    const char* path = std::getenv("SWAYSOCK");
    if (path == nullptr || *path == '\0') {
        return std::nullopt;
    }
    return std::string(path);
}

Result<IpcSocket> IpcSocket::connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return fail("Invalid sway IPC socket path: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail("Failed to create a socket", std::strerror(errno));
    }
    IpcSocket socket(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail("Failed to connect to sway at " + path, std::strerror(errno));
    }
    return socket;
}

IpcSocket::IpcSocket(IpcSocket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)) {}

IpcSocket& IpcSocket::operator=(IpcSocket&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

IpcSocket::~IpcSocket() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

Status IpcSocket::send(MessageType type, std::string_view payload) {
    return write_all(m_fd, encode_message(static_cast<std::uint32_t>(type), payload));
}

Result<Message> IpcSocket::receive() {
    std::array<char, HEADER_SIZE> bytes{};
    if (Status read = read_all(m_fd, bytes.data(), bytes.size()); !read) {
        return std::unexpected(read.error());
    }
    auto header = decode_header(bytes);
    if (!header) {
        return std::unexpected(header.error());
    }
    Message message;
    message.type = header->type;
    message.payload.resize(header->length);
    if (Status read = read_all(m_fd, message.payload.data(), message.payload.size()); !read) {
        return std::unexpected(read.error());
    }
    return message;
}

Result<Message> IpcSocket::request(MessageType type, std::string_view payload) {
    if (Status sent = send(type, payload); !sent) {
        return std::unexpected(sent.error());
    }
    for (;;) {
        auto message = receive();
        if (!message || (message->type & EVENT_BIT) == 0) {
            return message;
        }
    }
}

std::string command_errors(const nlohmann::json& reply) {
    std::string errors;
    if (!reply.is_array()) {
        return "sway sent no command reply";
    }
    for (const nlohmann::json& outcome : reply) {
        if (outcome.is_object() && outcome.value("success", false)) {
            continue;
        }
        if (!errors.empty()) {
            errors += "; ";
        }
        errors += outcome.is_object() ? outcome.value("error", std::string("command failed"))
                                      : std::string("command failed");
    }
    return errors;
}

Status IpcSocket::run_command(std::string_view commands) {
    auto reply = request(MessageType::RunCommand, commands);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    const auto json = nlohmann::json::parse(reply->payload, nullptr, false);
    if (std::string errors = command_errors(json); !errors.empty()) {
        return fail("sway refused `" + std::string(commands) + "`", errors);
    }
    return {};
}

Status IpcSocket::subscribe(const nlohmann::json& events) {
    auto reply = request(MessageType::Subscribe, events.dump());
    if (!reply) {
        return std::unexpected(reply.error());
    }
    const auto json = nlohmann::json::parse(reply->payload, nullptr, false);
    if (!json.is_object() || !json.value("success", false)) {
        return fail("sway refused the subscription to " + events.dump());
    }
    return {};
}

} // namespace quorvel::platform::sway
