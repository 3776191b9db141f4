// What the idle program costs: the CPU time of the real program and every process below it
// (the web views' processes) over 60 s, with or without a microphone, with the main window
// hidden (as it starts) or shown (a second start shows it). Goal: at most 0.3 % of one
// core in each case. main_ticks is the program's own process, web_ticks the processes
// below it, in the kernel's clock ticks (which, on a busy virtual machine, also count the
// time a vCPU was taken away while a thread ran). QUORVEL_BENCH_PROGRAM, when set, names
// another build to measure.
#include "bench/dictation/bench_rig.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace quorvel::test {
namespace {

constexpr auto MEASURED = 60s;

std::string program_binary() {
    const char* other = std::getenv("QUORVEL_BENCH_PROGRAM");
    return other != nullptr && other[0] != '\0' ? other : QUORVEL_BINARY;
}

struct ProcessTimes {
    pid_t parent = 0;
    long ticks = 0; // user + system
};

std::optional<ProcessTimes> read_times(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto after_name = text.rfind(')');
    if (after_name == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(after_name + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) {
        values.push_back(value);
    }
    // Fields from the third on: state, ppid, ..., utime is the 14th, stime the 15th.
    if (values.size() < 13) {
        return std::nullopt;
    }
    return ProcessTimes{static_cast<pid_t>(std::stol(values[1])),
                        std::stol(values[11]) + std::stol(values[12])};
}

struct TreeTicks {
    long main = 0;   // the program's own process
    long others = 0; // the processes below it
};

// CPU ticks of `root` and of all its descendants now.
TreeTicks tree_ticks(pid_t root) {
    std::map<pid_t, ProcessTimes> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (auto times = read_times(pid)) {
            all[pid] = *times;
        }
    }
    std::set<pid_t> tree = {root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, times] : all) {
            if (!tree.contains(pid) && tree.contains(times.parent)) {
                tree.insert(pid);
                grew = true;
            }
        }
    }
    TreeTicks ticks;
    for (pid_t pid : tree) {
        if (auto found = all.find(pid); found != all.end()) {
            (pid == root ? ticks.main : ticks.others) += found->second.ticks;
        }
    }
    return ticks;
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
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (auto _ : state) {
        const TreeTicks before = tree_ticks(quorvel.pid());
        std::this_thread::sleep_for(MEASURED);
        const TreeTicks after = tree_ticks(quorvel.pid());
        const long main = after.main - before.main;
        const long others = after.others - before.others;
        state.counters["core_percent"] = 100.0 * (static_cast<double>(main + others) / tick) /
                                         std::chrono::duration<double>(MEASURED).count();
        state.counters["main_ticks"] = static_cast<double>(main);
        state.counters["web_ticks"] = static_cast<double>(others);
    }
}
BENCHMARK(BM_IdleProgram)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"microphone", "shown"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
} // namespace quorvel::test
