// The shell tests run the GTK loop on the test's own thread, as the program's main thread
// does, while they wait for what the shell delivers there.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace quorvel::test {

// Iterates the default main context until `done` holds; false once `timeout` passed first.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Iterates it for `span`, so that anything that would still come has come.
inline void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
}

} // namespace quorvel::test
