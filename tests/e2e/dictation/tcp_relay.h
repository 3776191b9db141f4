// A TCP relay from a fixed loopback port to another one. The program under test is built
// with its speech host as a build setting, so it always dials one fixed port; the scripted
// speech service of each test listens on a port the kernel chose, and the relay joins them.
//
// Contract: start() returns once the fixed port listens (or fails when it is taken). Each
// accepted connection is copied both ways on a thread of its own until either side closes.
// The destructor closes the listener and every connection and joins all threads.
#pragma once

#include "platform/common/error.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::test {

class TcpRelay {
public:
    static Result<std::unique_ptr<TcpRelay>> start(std::uint16_t listen_port,
                                                   std::uint16_t target_port);
    ~TcpRelay();

private:
    TcpRelay(int listener, std::uint16_t target_port);
    void accept_loop();
    void pump(int client);

    int m_listener;
    std::uint16_t m_target_port;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<int> m_sockets;       // guarded by m_mutex: every open connection end
    std::vector<std::thread> m_pumps; // guarded by m_mutex
    std::thread m_acceptor;
};

} // namespace quorvel::test
