#include "platform/websocket/url.h"

#include <algorithm>

namespace quorvel::platform::ws {

bool fits_request_target(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f;
    });
}

Result<Url> parse_wss_url(std::string_view url) {
    constexpr std::string_view scheme = "wss://";
    if (!url.starts_with(scheme)) {
        return fail("URL scheme is not wss");
    }
    if (!fits_request_target(url)) {
        return fail("URL holds a control byte, a space or a non-ASCII byte");
    }
    std::string_view rest = url.substr(scheme.size());
    const std::size_t slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    std::string target = "/";
    if (slash != std::string_view::npos) {
        std::string_view tail = rest.substr(slash);
        if (tail.front() == '/') {
            tail.remove_prefix(1);
        }
        target.append(tail);
    }
    if (authority.empty() || authority.find('@') != std::string_view::npos) {
        return fail("URL has no usable host");
    }
    Url out;
    out.authority = std::string(authority);
    out.target = std::move(target);
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return fail("URL has no usable host");
        }
        out.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            return fail("URL has no usable host");
        }
        out.port = after.empty() ? "443" : std::string(after.substr(1));
    } else {
        const std::size_t colon = authority.rfind(':');
        out.host = std::string(authority.substr(0, colon));
        out.port =
            colon == std::string_view::npos ? "443" : std::string(authority.substr(colon + 1));
    }
    if (out.host.empty() || out.port.empty() ||
        out.port.find_first_not_of("0123456789") != std::string::npos) {
        return fail("URL has no usable host");
    }
    return out;
}

} // namespace quorvel::platform::ws
