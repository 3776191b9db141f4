#include "tests/e2e/dictation/tcp_relay.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool copy_once(int from, int to) {
    char buffer[16384];
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    for (ssize_t sent = 0; sent < n;) {
        const ssize_t w = write(to, buffer + sent, static_cast<size_t>(n - sent));
        if (w <= 0) {
            return false;
        }
        sent += w;
    }
    return true;
}

} // namespace

Result<std::unique_ptr<TcpRelay>> TcpRelay::start(std::uint16_t listen_port,
                                                  std::uint16_t target_port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        return fail("socket", std::strerror(errno));
    }
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(listen_port);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        const std::string why = std::strerror(errno);
        close(listener);
        return fail("the relay's fixed port is taken", why);
    }
    std::unique_ptr<TcpRelay> relay(new TcpRelay(listener, target_port));
    relay->m_acceptor = std::thread([r = relay.get()] { r->accept_loop(); });
    return relay;
}

TcpRelay::TcpRelay(int listener, std::uint16_t target_port)
    : m_listener(listener)
    , m_target_port(target_port) {}

TcpRelay::~TcpRelay() {
    m_stopping = true;
    shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    close(m_listener);
    std::vector<std::thread> pumps;
    {
        std::lock_guard lock(m_mutex);
        for (int s : m_sockets) {
            shutdown(s, SHUT_RDWR);
        }
        pumps.swap(m_pumps);
    }
    for (auto& t : pumps) {
        t.join();
    }
}

void TcpRelay::accept_loop() {
    while (!m_stopping) {
        pollfd p{m_listener, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        std::lock_guard lock(m_mutex);
        m_sockets.push_back(client);
        m_pumps.emplace_back([this, client] { pump(client); });
    }
}

void TcpRelay::pump(int client) {
    const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(m_target_port);
    if (upstream >= 0 &&
        connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const int on = 1;
        setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        {
            std::lock_guard lock(m_mutex);
            m_sockets.push_back(upstream);
        }
        for (bool open = true; open && !m_stopping;) {
            pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            if (poll(p, 2, 100) < 0) {
                break;
            }
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                open = copy_once(client, upstream);
            }
            if (open && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                open = copy_once(upstream, client);
            }
        }
        shutdown(upstream, SHUT_RDWR);
    }
    shutdown(client, SHUT_RDWR);
    // The descriptors are closed by whoever removes them from the list: here, once both
    // ends are shut, so the destructor never touches a reused number.
    std::lock_guard lock(m_mutex);
    for (int s : {client, upstream}) {
        if (s < 0) {
            continue;
        }
        std::erase(m_sockets, s);
        close(s);
    }
}

} // namespace quorvel::test
