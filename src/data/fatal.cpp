#include "src/data/fatal.h"

#include "platform/log/log_file.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace quorvel {

namespace {

[[noreturn]] void write_and_abort(std::string text) {
    text += '\n';
    // Straight to the descriptor: no stdio buffer may hold it back when abort() comes.
    log::write_all(STDERR_FILENO, text);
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
