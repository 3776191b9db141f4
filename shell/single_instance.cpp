// Single-instance lock and hand-over socket (see single_instance.h).
#include "shell/single_instance.h"

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvel::shell {

namespace {

std::string errno_text() {
    return std::strerror(errno);
}

bool fill_address(sockaddr_un& address, const std::filesystem::path& path) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

std::string join_message(const std::vector<std::string>& argv) {
    char* cwd = g_get_current_dir();
    std::string text = cwd != nullptr ? cwd : "";
    g_free(cwd);
    for (const auto& arg : argv) {
        text += "|";
        text += arg;
    }
    return text;
}

// Sends the message to a listening first instance; false when nobody listens.
bool hand_over(const std::filesystem::path& socket_path, const std::string& message) {
    sockaddr_un address;
    if (!fill_address(address, socket_path)) {
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return false;
    }
    std::size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            return false;
        }
        sent += std::size_t(n);
    }
    shutdown(fd, SHUT_WR);
    // Wait for the listener to close, so the message has been read before we exit.
    char ignored;
    while (read(fd, &ignored, 1) > 0) {
    }
    close(fd);
    return true;
}

} // namespace

struct SingleInstance::Impl {
    int lock_fd = -1;
    int listen_fd = -1;
    guint listen_source = 0;
    std::filesystem::path socket_path;
    Handler handler;
    struct Client {
        guint source = 0;
        std::string data;
    };
    std::map<int, Client> clients;

    ~Impl() {
        for (auto& [fd, client] : clients) {
            g_source_remove(client.source);
            close(fd);
        }
        if (listen_source != 0) {
            g_source_remove(listen_source);
        }
        if (listen_fd >= 0) {
            close(listen_fd);
            unlink(socket_path.c_str());
        }
        if (lock_fd >= 0) {
            close(lock_fd);
        }
    }

    static gboolean on_client(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto it = self->clients.find(fd);
        if (it == self->clients.end()) {
            return G_SOURCE_REMOVE;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n > 0 && it->second.data.size() < 1024 * 1024) {
            it->second.data.append(buffer, std::size_t(n));
            return G_SOURCE_CONTINUE;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return G_SOURCE_CONTINUE;
        }
        std::string message = std::move(it->second.data);
        self->clients.erase(it);
        close(fd);
        if (n == 0) {
            auto [cwd, args] = parse_message(message);
            if (self->handler) {
                self->handler(std::move(args), std::move(cwd));
            }
        }
        return G_SOURCE_REMOVE;
    }

    static gboolean on_accept(gint listen_fd, GIOCondition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return G_SOURCE_CONTINUE;
        }
        // Only our own user may hand over a start.
        ucred peer{};
        socklen_t length = sizeof(peer);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
            close(fd);
            return G_SOURCE_CONTINUE;
        }
        Client client;
        client.source =
            g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_client, self);
        self->clients.emplace(fd, std::move(client));
        return G_SOURCE_CONTINUE;
    }
};

std::pair<std::string, std::vector<std::string>>
SingleInstance::parse_message(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto bar = text.find('|', start);
        parts.push_back(text.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    std::string cwd = std::move(parts.front());
    parts.erase(parts.begin());
    return {std::move(cwd), std::move(parts)};
}

Result<std::pair<SingleInstance::Outcome, std::unique_ptr<SingleInstance>>>
SingleInstance::acquire(const std::filesystem::path& runtime_dir, const std::string& identifier,
                        const std::vector<std::string>& argv, Handler handler) {
    std::error_code ec;
    std::filesystem::create_directories(runtime_dir, ec);
    const auto lock_path = runtime_dir / (identifier + "-sim");
    const auto socket_path = runtime_dir / (identifier + "-siw");

    auto impl = std::make_unique<Impl>();
    impl->socket_path = socket_path;
    impl->handler = std::move(handler);
    impl->lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (impl->lock_fd < 0) {
        return fail("Failed to open the single-instance lock " + lock_path.string(), errno_text());
    }
    if (flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            return fail("Failed to lock " + lock_path.string(), errno_text());
        }
        if (hand_over(socket_path, join_message(argv))) {
            return std::pair{Outcome::HandedOver, std::unique_ptr<SingleInstance>()};
        }
        return std::pair{Outcome::Unclaimed, std::unique_ptr<SingleInstance>()};
    }

    sockaddr_un address;
    if (!fill_address(address, socket_path)) {
        return fail("Single-instance socket path too long", socket_path.string());
    }
    unlink(socket_path.c_str()); // left over by an instance that ended without cleaning up
    impl->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (impl->listen_fd < 0) {
        return fail("Failed to create the single-instance socket", errno_text());
    }
    const mode_t old_mask = umask(0077);
    const int bound = bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    umask(old_mask);
    if (bound != 0 || listen(impl->listen_fd, 8) != 0) {
        const std::string why = errno_text();
        close(impl->listen_fd);
        impl->listen_fd = -1;
        return fail("Failed to listen on " + socket_path.string(), why);
    }
    impl->listen_source = g_unix_fd_add(impl->listen_fd, G_IO_IN, &Impl::on_accept, impl.get());
    return std::pair{Outcome::Primary,
                     std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)))};
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

} // namespace quorvel::shell
