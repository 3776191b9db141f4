// Memory of the real program over one long dictation: the dictation shortcut is held for
// the benchmark's argument in seconds while the microphone hears speech over and over and
// the speech service sends a live text and a sentence every few seconds, each typed into
// the focused window as it comes. Reported: the program's resident memory and the
// proportional memory of the program with its web processes, ten seconds after the start
// and at the end, how much each grew, and how much the program grew beyond the samples of
// the recording, which it keeps whole until the end.
#include "bench/dictation/bench_rig.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned F9 = 75;

// A "Key: 1234 kB" line of a /proc file, in bytes (0 when missing).
double proc_kb(pid_t pid, const std::string& file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key + ":")) {
            return std::stod(line.substr(key.size() + 1)) * 1024.0;
        }
    }
    return 0;
}

// The direct children of `parent`: the web view's processes.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...; comm may hold spaces, so read after the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            out.push_back(std::stoi(name));
        }
    }
    return out;
}

struct Memory {
    double program_rss = 0;
    double total_pss = 0;
};

Memory measure(pid_t program) {
    Memory m{proc_kb(program, "status", "VmRSS"), proc_kb(program, "smaps_rollup", "Pss")};
    for (const pid_t child : children_of(program)) {
        m.total_pss += proc_kb(child, "smaps_rollup", "Pss");
    }
    return m;
}

// About five seconds of audio per sentence: the recorder sends a chunk every 100 ms.
std::vector<Step> long_script(int seconds) {
    std::vector<Step> script{Step::wait_text("StartTranscription"),
                             Step::text(asr_event("TranscriptionStarted"))};
    for (int k = 1; k <= seconds / 5; ++k) {
        const std::string n = std::to_string(k);
        script.push_back(Step::wait_binary(static_cast<std::size_t>(50 * k - 25)));
        script.push_back(Step::text(asr_event("Changed", "Sentence number " + n, "s" + n)));
        script.push_back(Step::wait_binary(static_cast<std::size_t>(50 * k)));
        script.push_back(
            Step::text(asr_event("SentenceEnd", "Sentence number " + n + ". ", "s" + n)));
    }
    script.push_back(Step::wait_text("StopTranscription"));
    script.push_back(Step::text(asr_event("TranscriptionCompleted")));
    return script;
}

void BM_MemoryOverLongDictation(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    auto rig = start_bench_rig(long_script(seconds));
    if (!rig) {
        state.SkipWithError("the benchmark desktop did not start");
        return;
    }
    TargetWindow target(TargetWindow::Kind::TextView);
    Program quorvel(*DESKTOP, R"({"shortcut": "F9"})");
    if (!quorvel.wait_log("Quorvel started. Shortcut: F9") || !target.show_and_focus()) {
        state.SkipWithError("quorvel did not start");
        return;
    }
    Memory early{}, late{};
    for (auto _ : state) {
        rig->keys->press(F9);
        if (!quorvel.wait_log("Recording started")) {
            state.SkipWithError("the recording did not start");
            break;
        }
        std::atomic<bool> speaking{true};
        std::thread speaker([&] {
            while (speaking) {
                (void)DESKTOP->pulse->play(DESKTOP->speech_wav);
            }
        });
        const auto start = Clock::now();
        // The start-up of the overlay's web view settles in the first seconds.
        TargetWindow::run_until([] { return false; }, 10s);
        early = measure(quorvel.pid());
        TargetWindow::run_until([] { return false; },
                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::seconds(seconds) - (Clock::now() - start)));
        late = measure(quorvel.pid());
        speaking = false;
        speaker.join();
        rig->keys->release(F9);
        if (!TargetWindow::run_until(
                [&] { return quorvel.logged("[quorvel_lib][INFO] Transcription: "); }, 60s)) {
            state.SkipWithError("the dictation did not end");
            break;
        }
    }
    state.counters["program_rss_early_MB"] = early.program_rss / 1e6;
    state.counters["program_rss_end_MB"] = late.program_rss / 1e6;
    state.counters["program_rss_growth_MB"] = (late.program_rss - early.program_rss) / 1e6;
    state.counters["all_pss_early_MB"] = early.total_pss / 1e6;
    state.counters["all_pss_end_MB"] = late.total_pss / 1e6;
    state.counters["all_pss_growth_MB"] = (late.total_pss - early.total_pss) / 1e6;
    // The recording itself is kept whole, as mono floats, for the WAV of the dictation's end.
    std::smatch got;
    const std::string log = quorvel.log();
    if (std::regex_search(log, got, std::regex("Got ([0-9]+) samples at ([0-9]+)Hz"))) {
        const double samples = std::stod(got[1].str());
        const double rate = std::stod(got[2].str());
        const double held_after_early = samples - rate * 10.0;
        state.counters["recording_MB"] = samples * sizeof(float) / 1e6;
        state.counters["program_growth_beyond_recording_MB"] =
            (late.program_rss - early.program_rss - held_after_early * sizeof(float)) / 1e6;
    }
    state.counters["characters_typed"] = static_cast<double>(target.text().size());
}
BENCHMARK(BM_MemoryOverLongDictation)->Arg(300)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace quorvel::test
