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

#include <chrono>
#include <cstdlib>
#include <thread>

namespace quorvel::test {
namespace {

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

    measure_presses(
        state, quorvel, stamps,
        [&] {
            rig->keys->press(RIGHT_CTRL);
            return true;
        },
        [&] {
            rig->keys->release(RIGHT_CTRL);
            return true;
        });
}
BENCHMARK(BM_KeyDownToFirstCapture)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorvel::test
