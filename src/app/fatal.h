// Fatal failures: the message, then the error's own description where one exists, go to
// standard error, and the process is aborted at once, without an exit code of its own and
// without cleaning up (no atexit handlers, no static destructors).
#pragma once

#include "platform/common/error.h"

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvel {

// Writes "message\n" to standard error and aborts.
[[noreturn]] void fatal(std::string_view message);
// Writes "message: description\n" to standard error and aborts.
[[noreturn]] void fatal(std::string_view message, std::string_view description);
// Writes "message: " and the error's text ("message: cause" when it has a cause), then aborts.
[[noreturn]] void fatal(std::string_view message, const Error& error);

// Runs `fn` on a thread of its own; a thread that cannot be created is fatal (`what`).
template <typename Fn> void spawn_detached(const char* what, Fn&& fn) {
    try {
        std::thread(std::forward<Fn>(fn)).detach();
    } catch (const std::system_error& e) {
        fatal(what, e.what());
    }
}

} // namespace quorvel
