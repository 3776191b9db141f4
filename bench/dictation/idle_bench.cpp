// What the idle program costs: the CPU time of the real program and every process below it
// (the web views' processes) over 60 s, with or without a microphone, with the main window
// hidden (as it starts) or shown (a second start shows it). Goal: at most 0.3 % of one
// core in each case. main_ticks is the program's own process, web_ticks the processes
// below it, in the kernel's clock ticks (which, on a busy virtual machine, also count the
// time a vCPU was taken away while a thread ran). QUORVEL_BENCH_PROGRAM, when set, names
// another build to measure.
#include "bench/common/process_ticks.h"
#include "bench/dictation/bench_rig.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <thread>

#include <unistd.h>

namespace quorvel::test {
namespace {

constexpr auto MEASURED = 60s;

std::string program_binary() {
    const char* other = std::getenv("QUORVEL_BENCH_PROGRAM");
    return other != nullptr && other[0] != '\0' ? other : QUORVEL_BINARY;
}

// Args: microphone (1) or none (0); main window hidden (0) or shown (1).
void BM_IdleProgram(benchmark::State& state) {
    const bool microphone = state.range(0) != 0;
    const bool shown = state.range(1) != 0;
    std::map<std::string, std::string> env;
    if (!microphone) {
        // No sound server where the program looks for one, and no sound card here.
        env["PULSE_SERVER"] = "unix:/nonexistent/quorvel-bench/native";
    }
    Program quorvel(*DESKTOP, R"({"ptt_key": "RightCtrl"})", {}, env, program_binary());
    if (!quorvel.wait_log("Native PTT hotkey started (Right Ctrl)")) {
        state.SkipWithError("quorvel did not start");
        return;
    }
    if (shown && !quorvel.start_again()) {
        state.SkipWithError("the second start did not show the main window");
        return;
    }
    // Start-up (the page's first load, the audio host's first device scan) is over.
    std::this_thread::sleep_for(10s);
    for (auto _ : state) {
        const bench::TreeTicks before = bench::tree_ticks(quorvel.pid());
        std::this_thread::sleep_for(MEASURED);
        const bench::TreeTicks after = bench::tree_ticks(quorvel.pid());
        bench::record_span(state, before, after, MEASURED);
    }
}
BENCHMARK(BM_IdleProgram)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"microphone", "shown"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
} // namespace quorvel::test
