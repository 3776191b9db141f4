// The .env reader (a file found in the working folder or above it).
//
// Holds for every input: no crash, no exception escapes; every entry has a name that
// setenv takes (not empty, no "=", no NUL) and, written back as NAME="value" lines, the
// entries read back the same.
#include "fuzz/support/fuzz_check.h"
#include "src/program/env_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace quorvel;

namespace {

std::string written_back(const EnvEntries& entries) {
    std::string text;
    for (const auto& [name, value] : entries) {
        text += name;
        text += "=\"";
        for (char c : value) {
            if (c == '"' || c == '\\' || c == '$') {
                text += '\\';
            }
            text += c;
        }
        text += "\"\n";
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const EnvEntries entries = parse_env_text(text);
    for (const auto& [name, value] : entries) {
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(name.find('=') == std::string::npos, name);
        FUZZ_CHECK(name.find('\0') == std::string::npos, name);
    }
    const std::string again = written_back(entries);
    FUZZ_CHECK(parse_env_text(again) == entries, again);
    return 0;
}
