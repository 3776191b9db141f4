// What the press benchmarks (X11 and sway) measure with: the monotonic times the preloaded
// shim (first_capture_shim.c) writes at each input stream's first callback, the clock they
// are compared with, and the figures reported.
#pragma once

#include "tests/support/common/files.h"
#include "tests/support/common/wait_until.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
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

// One dictation per iteration: the key pressed and held for 2 s, released, and its row
// waited for. Reports first_capture (key down to the first audio callback) and lost (the
// hold less the row's duration_ms). `press` and `release` are false when the key could not
// be sent. `quorvel` is the program under test, started with the shim writing `stamps`.
template <typename Quorvel>
void measure_presses(benchmark::State& state, Quorvel& quorvel, const std::filesystem::path& stamps,
                     const std::function<bool()>& press, const std::function<bool()>& release) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    std::vector<double> first_capture_ms, lost_ms;
    for (auto _ : state) {
        const std::size_t seen = capture_stamps(stamps).size();
        const std::size_t ends = occurrences(quorvel.log(), "Paste (official fallback)");
        const std::size_t rows = quorvel.rows().size();
        const double down = monotonic_ms();
        const auto held_from = Clock::now();
        const bool pressed = press();
        const bool captured = wait_until([&] { return capture_stamps(stamps).size() > seen; }, 20s);
        std::this_thread::sleep_until(held_from + 2s);
        const bool released = release();
        const double held =
            std::chrono::duration<double, std::milli>(Clock::now() - held_from).count();
        const bool stored = wait_until([&] { return quorvel.rows().size() > rows; }, 60s);
        if (!pressed || !released || !captured || !stored) {
            state.SkipWithError("a dictation did not complete");
            return;
        }
        const double first = capture_stamps(stamps).at(seen) - down;
        const std::string row = quorvel.rows().back();
        const double duration = std::stod(row.substr(row.rfind('|') + 1));
        state.SetIterationTime(first / 1000.0);
        first_capture_ms.push_back(first);
        lost_ms.push_back(held - duration);
        // The end of the dictation (fallback watch, overlay close) settles before the next.
        wait_until([&] { return occurrences(quorvel.log(), "Paste (official fallback)") > ends; },
                   10s);
        std::this_thread::sleep_for(500ms);
    }
    state.counters["first_capture_median_ms"] = median(first_capture_ms);
    state.counters["first_capture_p95_ms"] = percentile95(first_capture_ms);
    state.counters["lost_median_ms"] = median(lost_ms);
    state.counters["lost_max_ms"] =
        lost_ms.empty() ? 0.0 : *std::max_element(lost_ms.begin(), lost_ms.end());
}

} // namespace quorvel::test
