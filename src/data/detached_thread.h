// Threads that run to their own end: nobody joins them, so what they use must outlive them
// (their bodies hold shared pointers to it).
#pragma once

#include "src/data/fatal.h"

#include <system_error>
#include <thread>
#include <utility>

namespace quorvel {

// Runs `fn` on a thread of its own; a thread that cannot be created is fatal (`what`).
template <typename Fn> void spawn_detached(const char* what, Fn&& fn) {
    try {
        std::thread(std::forward<Fn>(fn)).detach();
    } catch (const std::system_error& e) {
        fatal(what, e.what());
    }
}

} // namespace quorvel
