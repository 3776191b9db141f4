// What the press benchmarks (X11 and sway) measure with: the monotonic times the preloaded
// shim (first_capture_shim.c) writes at each input stream's first callback, the clock they
// are compared with, and the figures reported.
#pragma once

#include "tests/support/common/files.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <time.h>

namespace quorvel::test {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

inline double percentile95(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    if (values.empty()) {
        return 0.0;
    }
    const auto at = static_cast<std::size_t>(0.95 * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

// The monotonic times the shim wrote so far, in milliseconds.
inline std::vector<double> capture_stamps(const std::filesystem::path& file) {
    std::vector<double> stamps;
    std::istringstream lines(read_file(file));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            stamps.push_back(static_cast<double>(std::stoll(line)) / 1e6);
        }
    }
    return stamps;
}

inline std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// CLOCK_MONOTONIC in milliseconds, the shim's clock.
inline double monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

} // namespace quorvel::test
