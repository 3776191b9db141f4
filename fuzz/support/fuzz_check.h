// What a fuzz target asserts. A broken property aborts with the input's story on stderr, so
// libFuzzer keeps the input as a finding (plain assert would vanish under NDEBUG).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quorvel::fuzz {

[[noreturn]] inline void property_broken(const char* what, const char* file, int line,
                                         std::string_view detail) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    if (!detail.empty()) {
        std::fprintf(stderr, "  detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
    }
    std::abort();
}

} // namespace quorvel::fuzz

// FUZZ_CHECK(condition) or FUZZ_CHECK(condition, text that explains the failing input).
#define FUZZ_CHECK(condition, ...)                                                                 \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ::quorvel::fuzz::property_broken(#condition, __FILE__, __LINE__,                       \
                                             ::std::string_view{__VA_ARGS__});                     \
        }                                                                                          \
    } while (false)
