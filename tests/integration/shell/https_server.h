// A loopback HTTPS server for tests: serves fixed bodies by path on 127.0.0.1 with a
// throwaway certificate, each connection on a thread of its own (a client that gave up on a
// trickling body must not hold up the next one while the server has yet to notice). Port 0
// is bound and read back. A route may trickle its body, as a slow or stuck server does: the
// whole length is announced, then a few bytes at a time with a pause between, until the
// body ends or the client hangs up. Stopped (and joined) by its destructor, also in the
// middle of a trickle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel::testing {

struct Trickle {
    std::size_t bytes = 1; // sent at a time
    std::chrono::milliseconds pause{100};
};

struct HttpsRoute {
    int status = 200;
    std::string body;
    std::optional<Trickle> trickle = std::nullopt; // none: the body at once
};

class HttpsServer {
public:
    HttpsServer(const std::filesystem::path& cert, const std::filesystem::path& key);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    void route(const std::string& path, HttpsRoute route);
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] std::string url(const std::string& path) const;
    // Paths requested so far, in order.
    [[nodiscard]] std::vector<std::string> requests();

private:
    void serve();
    void answer(int fd);
    void answer_and_close(int fd);
    // False when the client hung up or the server stops.
    bool send(void* ssl, std::string_view bytes, const std::optional<Trickle>& trickle);

    void* m_ctx = nullptr; // SSL_CTX
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::uint16_t m_port = 0;
    std::mutex m_mutex;
    std::map<std::string, HttpsRoute> m_routes; // guarded by m_mutex
    std::vector<std::string> m_requests;        // guarded by m_mutex
    std::set<int> m_open;                       // guarded by m_mutex: connections being answered
    std::vector<std::thread> m_connections;     // the serving thread's
    std::thread m_thread;
};

} // namespace quorvel::testing
