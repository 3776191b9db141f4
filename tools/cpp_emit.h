// Helpers shared by the generators for writing C++ source text.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::tools {

// A C++ string literal; every byte outside printable ASCII becomes an octal escape.
inline std::string cpp_literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[5];
            buf[0] = '\\';
            buf[1] = static_cast<char>('0' + ((c >> 6) & 7));
            buf[2] = static_cast<char>('0' + ((c >> 3) & 7));
            buf[3] = static_cast<char>('0' + (c & 7));
            buf[4] = 0;
            out += buf;
        }
    }
    return out + "\"";
}

// "static const std::uint8_t name[] = {...};" (at least one element so an empty input
// still compiles; `size` tells the real length).
inline void emit_bytes(std::ostream& out, std::string_view name,
                       std::span<const std::uint8_t> bytes) {
    out << "alignas(16) const std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0) {
            out << "\n    ";
        }
        out << static_cast<unsigned>(bytes[i]) << ",";
    }
    if (bytes.empty()) {
        out << "0";
    }
    out << "\n};\n";
}

} // namespace quorvel::tools
