// Errors are values at every module boundary. An Error carries the program's own message
// and, optionally, the cause below it (a library's own description), so callers can show
// either "the message" or "the message: the cause".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace quorvel {

struct Error {
    std::string message;
    std::optional<std::string> cause;

    Error() = default;
    explicit Error(std::string msg)
        : message(std::move(msg)) {}
    Error(std::string msg, std::string why)
        : message(std::move(msg))
        , cause(std::move(why)) {}

    // "message" or "message: cause".
    [[nodiscard]] std::string text() const { return cause ? message + ": " + *cause : message; }
};

template <typename T> using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
[[nodiscard]] inline std::unexpected<Error> fail(std::string message, std::string cause) {
    return std::unexpected(Error(std::move(message), std::move(cause)));
}

} // namespace quorvel
