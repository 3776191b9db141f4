// The push-to-talk press on the real program, with PulseAudio under the test desktop (cue
// off, the default settings):
// - BM_KeyDownToFirstCapture: from the key event (injected with XTest, which the hook sees
//   at once) to the first call of the program's audio input callback, which a preloaded
//   shim (first_capture_shim.c) stamps with the same monotonic clock; median and p95
//   counters over the dictations. Goal: median <= 50 ms, p95 <= 100 ms.
// - lost_ms: how much of the hold is missing from the recording (the hold less the row's
//   duration_ms). Goal: median <= 100 ms.
// QUORVEL_BENCH_PROGRAM, when set, names another build of the program to measure (one
// whose speech host is this tree's loopback port), so a tree can measure an older build.
#include "bench/dictation/bench_rig.h"
#include "bench/dictation/press_measure.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string program_binary() {
    const char* other = std::getenv("QUORVEL_BENCH_PROGRAM");
    return other != nullptr && other[0] != '\0' ? other : QUORVEL_BINARY;
}

void BM_KeyDownToFirstCapture(benchmark::State& state) {
    auto rig = start_bench_rig(one_sentence_dictation());
    if (!rig) {
        state.SkipWithError("the benchmark desktop did not start");
        return;
    }
    TempDir stamps_dir;
    const auto stamps = stamps_dir.path() / "first-capture";
    Program quorvel(*DESKTOP, R"({"ptt_key": "RightCtrl"})", {},
                    {{"LD_PRELOAD", QUORVEL_FIRST_CAPTURE_SHIM},
                     {"QUORVEL_BENCH_CAPTURE_FILE", stamps.string()}},
                    program_binary());
    if (!quorvel.wait_log("Native PTT hotkey started (Right Ctrl)")) {
        state.SkipWithError("quorvel did not start");
        return;
    }
    // The program's audio host is ready some time after start.
    std::this_thread::sleep_for(3s);

    std::vector<double> first_capture_ms, lost_ms;
    for (auto _ : state) {
        const std::size_t seen = capture_stamps(stamps).size();
        const std::size_t ends = occurrences(quorvel.log(), "Paste (official fallback)");
        const std::size_t rows = quorvel.rows().size();
        const double down = monotonic_ms();
        const auto held_from = Clock::now();
        rig->keys->press(RIGHT_CTRL);
        const bool captured = wait_until([&] { return capture_stamps(stamps).size() > seen; }, 20s);
        std::this_thread::sleep_until(held_from + 2s);
        rig->keys->release(RIGHT_CTRL);
        const double held =
            std::chrono::duration<double, std::milli>(Clock::now() - held_from).count();
        const bool stored = wait_until([&] { return quorvel.rows().size() > rows; }, 60s);
        if (!captured || !stored) {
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
BENCHMARK(BM_KeyDownToFirstCapture)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorvel::test
