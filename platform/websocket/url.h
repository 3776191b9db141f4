// The wss URL as the client reads it, kept apart from the client itself so that code
// which only builds URLs needs no Asio header.
#pragma once

#include "platform/common/error.h"

#include <string>
#include <string_view>

namespace quorvel::platform::ws {

// True when every byte can stand in the request line as it is: printable ASCII without the
// space. A control byte (CR, LF above all), a space or a non-ASCII byte would end the
// request line early, add header lines to the request or make it malformed.
bool fits_request_target(std::string_view text);

// Parts of a wss URL, for connect() and for tests.
struct Url {
    std::string host;      // without brackets for IPv6
    std::string port;      // "443" when the URL names none
    std::string authority; // host[:port] as written, for the Host header
    std::string target;    // path and query, "/" at least
};
// Refuses a URL that is not wss, names no usable host, or holds a byte that
// fits_request_target refuses. The error text never holds the URL (its query may carry a
// secret).
[[nodiscard]] Result<Url> parse_wss_url(std::string_view url);

} // namespace quorvel::platform::ws
