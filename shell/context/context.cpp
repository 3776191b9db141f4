#include "shell/context/context.h"

#include <charconv>

#include <openssl/evp.h>

namespace quorvel::shell {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

[[nodiscard]] Result<std::uint64_t> parse_number(std::string_view part, std::string_view whole) {
    // Semver forbids leading zeros in numeric parts.
    if (!is_digits(part) || (part.size() > 1 && part.front() == '0')) {
        return fail("invalid version", std::string(whole));
    }
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || ptr != part.data() + part.size()) {
        return fail("invalid version", std::string(whole));
    }
    return value;
}

bool valid_identifiers(std::string_view list, bool numeric_rules) {
    if (list.empty()) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        auto dot = list.find('.', start);
        auto id = list.substr(start,
                              dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty() ||
            id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ-") != std::string_view::npos) {
            return false;
        }
        if (numeric_rules && is_digits(id) && id.size() > 1 && id.front() == '0') {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    bool an = is_digits(a);
    bool bn = is_digits(b);
    if (an && bn) {
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    if (an != bn) {
        return an ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

} // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    std::string_view rest = text;
    if (!rest.empty() && rest.front() == 'v') {
        rest.remove_prefix(1);
    }
    SemVer v;
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        if (!valid_identifiers(v.build, false)) {
            return fail("invalid version", std::string(text));
        }
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
        if (!valid_identifiers(v.pre, true)) {
            return fail("invalid version", std::string(text));
        }
    }
    auto parts = split_dots(rest);
    if (parts.size() != 3) {
        return fail("invalid version", std::string(text));
    }
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = parse_number(parts[i], text);
        if (!n) {
            return std::unexpected(n.error());
        }
        *fields[i] = *n;
    }
    return v;
}

std::string SemVer::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) {
        out += "-" + pre;
    }
    if (!build.empty()) {
        out += "+" + build;
    }
    return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) {
        return c;
    }
    if (auto c = a.minor <=> b.minor; c != 0) {
        return c;
    }
    if (auto c = a.patch <=> b.patch; c != 0) {
        return c;
    }
    if (a.pre.empty() || b.pre.empty()) {
        // A release ranks above any of its pre-releases.
        return a.pre.empty() <=> b.pre.empty();
    }
    auto ap = split_dots(a.pre);
    auto bp = split_dots(b.pre);
    for (std::size_t i = 0; i < ap.size() && i < bp.size(); ++i) {
        if (auto c = compare_identifier(ap[i], bp[i]); c != 0) {
            return c;
        }
    }
    return ap.size() <=> bp.size();
}

Result<std::string> decode_updater_pubkey(std::string_view pubkey) {
    std::string text(pubkey);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty() || text.size() % 4 == 1) {
        return fail("invalid updater public key", "not base64");
    }
    while (text.size() % 4 != 0) {
        text.push_back('=');
    }
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) {
        ++padding;
    }
    std::string decoded(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0 || static_cast<std::size_t>(n) < padding) {
        return fail("invalid updater public key", "not base64");
    }
    decoded.resize(static_cast<std::size_t>(n) - padding);
    // The key line is the first line that is not the untrusted comment.
    std::size_t start = 0;
    while (start < decoded.size()) {
        auto end = decoded.find('\n', start);
        auto line = std::string_view(decoded).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty() && !line.starts_with("untrusted comment:")) {
            return std::string(line);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return fail("invalid updater public key", "no key line");
}

} // namespace quorvel::shell
