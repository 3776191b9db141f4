#include "src/data/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvel::json_text {

namespace {

// 1 for the bytes that need an escape: the quotation mark, the backslash and C0 controls.
constexpr std::array<uint8_t, 256> NEEDS_ESCAPE = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 0x20; ++c) {
        table[c] = 1;
    }
    table['"'] = table['\\'] = 1;
    return table;
}();

void append_escape(std::string& out, unsigned char c) {
    static constexpr char HEX[] = "0123456789abcdef";
    switch (c) {
    case '"':
        out.append("\\\"");
        return;
    case '\\':
        out.append("\\\\");
        return;
    case '\b':
        out.append("\\b");
        return;
    case '\f':
        out.append("\\f");
        return;
    case '\n':
        out.append("\\n");
        return;
    case '\r':
        out.append("\\r");
        return;
    case '\t':
        out.append("\\t");
        return;
    default:
        const char u[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
        out.append(u, sizeof u);
    }
}

} // namespace

void append_string(std::string& out, std::string_view text) {
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t run_start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (NEEDS_ESCAPE[p[i]]) {
            out.append(text.data() + run_start, i - run_start);
            append_escape(out, p[i]);
            run_start = i + 1;
        }
    }
    out.append(text.data() + run_start, n - run_start);
    out.push_back('"');
}

void append_int(std::string& out, int64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec; // 24 bytes hold every int64
    out.append(buf, static_cast<size_t>(end - buf));
}

void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    if (std::signbit(value)) {
        out.push_back('-');
        value = -value;
    }
    // Shortest round-trip digits from to_chars' scientific form "d[.ddd]e±XX".
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec; // cannot fail for a finite double in 64 bytes
    const std::string_view sci(buf, static_cast<size_t>(end - buf));
    const size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    const int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    const int k = exp10 - (length - 1); // value = digits * 10^k
    const int kk = length + k;          // 10^(kk-1) <= value < 10^kk

    if (k >= 0 && kk <= 16) {
        out.append(digits);
        out.append(static_cast<size_t>(k), '0');
        out.append(".0");
    } else if (kk > 0 && kk <= 16) {
        out.append(digits, 0, static_cast<size_t>(kk));
        out.push_back('.');
        out.append(digits, static_cast<size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out.append("0.");
        out.append(static_cast<size_t>(-kk), '0');
        out.append(digits);
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.append(std::to_string(kk - 1));
    }
}

std::string describe(const nlohmann::json& value) {
    using nlohmann::json;
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<int64_t>());
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<uint64_t>());
    case json::value_t::number_float: {
        std::string number;
        append_double(number, value.get<double>());
        return fmt::format("floating point `{}`", number);
    }
    case json::value_t::string:
        return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

} // namespace quorvel::json_text
