#include "src/fatal.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace quorvel {

namespace {

[[noreturn]] void write_and_abort(std::string text) {
    text += '\n';
    // One write call, straight to the descriptor: no stdio buffer may hold it back.
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n <= 0) {
            break;
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    std::abort();
}

} // namespace

void fatal(std::string_view message) {
    write_and_abort(std::string(message));
}

void fatal(std::string_view message, std::string_view description) {
    std::string text(message);
    text += ": ";
    text += description;
    write_and_abort(std::move(text));
}

void fatal(std::string_view message, const Error& error) {
    fatal(message, error.text());
}

} // namespace quorvel
