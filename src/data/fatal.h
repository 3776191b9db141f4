// Fatal failures: the message, then the error's own description where one exists, go to
// standard error, and the process is aborted at once, without an exit code of its own and
// without cleaning up (no atexit handlers, no static destructors). Any thread may call
// these; the first to abort ends the process.
#pragma once

#include "platform/common/error.h"

#include <memory>
#include <string>
#include <string_view>

namespace quorvel {

// Writes "message\n" to standard error and aborts.
[[noreturn]] void fatal(std::string_view message);
// Writes "message: description\n" to standard error and aborts.
[[noreturn]] void fatal(std::string_view message, std::string_view description);
// Writes "message: " and the error's text ("message: cause" when it has a cause), then aborts.
[[noreturn]] void fatal(std::string_view message, const Error& error);

// The object of type T in the application's state registry `registry`. Start-up registers
// every object the modules look up before any of them can be asked for it, so a missing one
// is a fault of the program: fatal, "<name> is not managed".
template <typename T, typename Registry>
std::shared_ptr<T> managed_or_fatal(const Registry& registry, std::string_view name) {
    auto object = registry.template state<T>();
    if (!object) {
        fatal(std::string(name) + " is not managed");
    }
    return object;
}

} // namespace quorvel
