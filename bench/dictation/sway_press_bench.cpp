// The push-to-talk press on the real program natively on a headless sway of its own, with
// PulseAudio as in press_bench (cue off, the default settings):
// - BM_SwayKeyDownToFirstCapture: from Right Ctrl pressed on a virtual keyboard of the
//   benchmark's (sway delivers the binding to the program's key watch over IPC) to the first
//   call of the program's audio input callback, stamped by the preloaded shim
//   (first_capture_shim.c) with the same monotonic clock; median and p95 over the
//   dictations. Goal: the X11 figure, median <= 50 ms.
// - lost_ms: how much of the hold is missing from the recording (the hold less the row's
//   duration_ms).
#include "bench/dictation/press_measure.h"
#include "tests/e2e/wayland/wayland_dictation.h"
#include "tests/support/common/session_bus.h"
#include "tests/support/sway/sway_server.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace quorvel::test {
namespace {

constexpr std::uint32_t KEY_RIGHTCTRL = 97; // evdev

// The service's part in a dictation of one sentence, which comes once the audio has ended.
std::vector<Step> one_sentence_dictation() {
    return {Step::wait_text("StartTranscription"), Step::text(asr_event("TranscriptionStarted")),
            Step::wait_text("StopTranscription"), Step::text(asr_event("SentenceEnd", "Go.", "s1")),
            Step::text(asr_event("TranscriptionCompleted"))};
}

void BM_SwayKeyDownToFirstCapture(benchmark::State& state) {
    auto sway = SwayServer::start();
    TempDir bus_dir("quorvel-bench-bus");
    auto bus = DbusSession::start(bus_dir.path(), false);
    if (!sway || !bus) {
        state.SkipWithError("sway or the session bus did not start");
        return;
    }
    auto desktop = WaylandDictationDesktop::start(
        bus->address(),
        {{"WAYLAND_DISPLAY", (*sway)->wayland_display()}, {"SWAYSOCK", (*sway)->swaysock()}});
    if (!desktop || !(*desktop)->serve(one_sentence_dictation())) {
        state.SkipWithError("the benchmark desktop did not start");
        return;
    }
    TempDir stamps_dir;
    const auto stamps = stamps_dir.path() / "first-capture";
    Program quorvel(**desktop, R"({"ptt_key": "RightCtrl"})", {},
                    {{"LD_PRELOAD", QUORVEL_FIRST_CAPTURE_SHIM},
                     {"QUORVEL_BENCH_CAPTURE_FILE", stamps.string()}});
    if (!quorvel.wait_log("Native PTT hotkey started (Right Ctrl)")) {
        state.SkipWithError("quorvel did not start");
        return;
    }
    // The program's audio host is ready some time after start.
    std::this_thread::sleep_for(3s);

    InjectedKeys& keys = (*sway)->keys();
    measure_presses(
        state, quorvel, stamps,
        [&] {
            // The benchmark's own sync with sway comes after the stamp: it is part of the wait.
            return keys.press(KEY_RIGHTCTRL) && keys.sync();
        },
        [&] { return keys.release(KEY_RIGHTCTRL) && keys.sync(); });
}
BENCHMARK(BM_SwayKeyDownToFirstCapture)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorvel::test

BENCHMARK_MAIN();
