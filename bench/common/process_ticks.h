// CPU time of a process and of every process below it (a web view's web and network
// processes are children of the process that made the view), read from /proc in the
// kernel's clock ticks (user + system). On a busy virtual machine a tick also counts the
// time a vCPU was taken away while a thread ran, so figures from a loaded machine are high.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace quorvel::bench {

struct ProcessTimes {
    pid_t parent = 0;
    long ticks = 0; // user + system
};

inline std::optional<ProcessTimes> read_process_times(pid_t pid) {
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
    long main = 0;   // the root process
    long others = 0; // the processes below it
};

// CPU ticks of `root` and of all its descendants now, leaving out `skip` and the processes
// below it (a helper the measuring process started, such as its X server).
inline TreeTicks tree_ticks(pid_t root, pid_t skip = 0) {
    std::map<pid_t, ProcessTimes> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (auto times = read_process_times(pid)) {
            all[pid] = *times;
        }
    }
    std::set<pid_t> tree = {root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, times] : all) {
            if (pid != skip && !tree.contains(pid) && tree.contains(times.parent)) {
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

// The counters of one measured span: its share of a core and its ticks by process.
inline void record_span(benchmark::State& state, const TreeTicks& before, const TreeTicks& after,
                        std::chrono::duration<double> span) {
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    const long main = after.main - before.main;
    const long others = after.others - before.others;
    state.counters["core_percent"] =
        100.0 * (static_cast<double>(main + others) / tick) / span.count();
    state.counters["main_ticks"] = static_cast<double>(main);
    state.counters["web_ticks"] = static_cast<double>(others);
}

} // namespace quorvel::bench
