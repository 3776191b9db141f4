#include "tests/integration/shell/https_server.h"

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::testing {

HttpsServer::HttpsServer(const std::filesystem::path& cert, const std::filesystem::path& key) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("cannot load the test certificate");
    }
    m_ctx = ctx;
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t length = sizeof addr;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 8) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot listen on the loopback");
    }
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
    (void)::write(m_wake[1], "x", 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_ctx));
}

void HttpsServer::route(const std::string& path, HttpsRoute route) {
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(route);
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> HttpsServer::requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void HttpsServer::serve() {
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            break;
        }
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            std::lock_guard lock(m_mutex);
            m_open.insert(fd);
            m_connections.emplace_back([this, fd] { answer_and_close(fd); });
        }
    }
    // A connection still waiting for its request ends now; a trickle sees the stop signal.
    {
        std::lock_guard lock(m_mutex);
        for (const int fd : m_open) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    for (auto& connection : m_connections) {
        connection.join();
    }
}

void HttpsServer::answer_and_close(int fd) {
    answer(fd);
    std::lock_guard lock(m_mutex);
    m_open.erase(fd);
    ::close(fd);
}

void HttpsServer::answer(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_ctx));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
            SSL_free(ssl);
            return;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    auto start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    HttpsRoute route{404, "not found"};
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(path);
        if (auto it = m_routes.find(path); it != m_routes.end()) {
            route = it->second;
        }
    }
    std::string head = "HTTP/1.1 " + std::to_string(route.status) +
                       (route.status == 200 ? " OK" : " Error") +
                       "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(route.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (send(ssl, head, std::nullopt) && send(ssl, route.body, route.trickle)) {
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
}

bool HttpsServer::send(void* raw, std::string_view bytes, const std::optional<Trickle>& trickle) {
    SSL* ssl = static_cast<SSL*>(raw);
    const std::size_t piece = trickle ? std::max<std::size_t>(trickle->bytes, 1) : bytes.size();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (trickle && sent > 0) {
            // The pause is a wait for the stop signal.
            pollfd wake{m_wake[0], POLLIN, 0};
            if (::poll(&wake, 1, static_cast<int>(trickle->pause.count())) != 0) {
                return false;
            }
        }
        const std::size_t length = std::min(piece, bytes.size() - sent);
        std::size_t done = 0;
        while (done < length) {
            const int n =
                SSL_write(ssl, bytes.data() + sent + done, static_cast<int>(length - done));
            if (n <= 0) {
                return false; // the client hung up
            }
            done += static_cast<std::size_t>(n);
        }
        sent += length;
    }
    return true;
}

} // namespace quorvel::testing
