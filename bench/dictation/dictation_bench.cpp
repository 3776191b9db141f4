// Latencies of whole push-to-talk dictations, measured on the real program:
// - key down -> the first PCM frame at the speech service (manual time of the benchmark),
//   and key down -> "Recording started" in the log (counter recording_started_ms);
// - the service's final sentence -> its first character in the focused window
//   (sentence_to_char_ms; the output's 200 ms wait before a sentence is part of it);
// - key up -> the history row (keyup_to_row_ms).
// One program and one scripted service serve every iteration; each iteration is one
// dictation of about a second.
#include "bench/dictation/bench_rig.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Polls fast (1 ms), so the measured times are not rounded to a coarse tick.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                bool pump_gtk = false) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (done()) {
            return true;
        }
        if (pump_gtk) {
            TargetWindow::run_until([] { return false; }, 1ms);
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    return done();
}

long history_rows(const std::filesystem::path& db_path) {
    sqlite3* db = nullptr;
    long count = -1;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM transcriptions", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

bool has_text_frame(const ConnectionRecord& record, const std::string& needle) {
    for (const auto& frame : record.frames) {
        if (frame.kind == ReceivedFrame::Kind::Text &&
            frame.data.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool has_binary_frame(const ConnectionRecord& record) {
    for (const auto& frame : record.frames) {
        if (frame.kind == ReceivedFrame::Kind::Binary) {
            return true;
        }
    }
    return false;
}

void BM_Dictation(benchmark::State& state) {
    auto rig = start_bench_rig(one_sentence_dictation());
    if (!rig) {
        state.SkipWithError("the benchmark desktop did not start");
        return;
    }
    TargetWindow target(TargetWindow::Kind::TextView);
    Program quorvel(*DESKTOP);
    if (!quorvel.wait_log("Native PTT hotkey started (Right Ctrl)") || !target.show_and_focus()) {
        state.SkipWithError("quorvel did not start");
        return;
    }
    const auto db = quorvel.home() / ".quorvel" / "history.db";

    double recording_started = 0, sentence_to_char = 0, keyup_to_row = 0;
    size_t dictation = 0;
    for (auto _ : state) {
        const size_t log_size = quorvel.log().size();
        const size_t text_size = target.text().size();
        const long rows = history_rows(db);

        const auto down = Clock::now();
        rig->keys->press(RIGHT_CTRL);
        Clock::time_point started{}, first_pcm{};
        const bool recording = poll_until(
            [&] {
                if (started == Clock::time_point{} &&
                    quorvel.log().find("Recording started", log_size) != std::string::npos) {
                    started = Clock::now();
                }
                auto connections = rig->service->connections();
                if (connections.size() > dictation && has_binary_frame(connections[dictation])) {
                    first_pcm = Clock::now();
                    return started != Clock::time_point{};
                }
                return false;
            },
            20s);
        // Hold for a spoken second, then let go.
        std::this_thread::sleep_for(1s);
        rig->keys->release(RIGHT_CTRL);
        const auto up = Clock::now();

        Clock::time_point stop_seen{};
        const bool stopped = poll_until(
            [&] {
                auto connections = rig->service->connections();
                return connections.size() > dictation &&
                       has_text_frame(connections[dictation], "StopTranscription");
            },
            20s);
        stop_seen = Clock::now();
        const bool typed = poll_until([&] { return target.text().size() > text_size; }, 20s, true);
        const auto char_seen = Clock::now();
        const bool stored = poll_until([&] { return history_rows(db) > rows; }, 60s);
        const auto row_seen = Clock::now();
        if (!recording || !stopped || !typed || !stored) {
            state.SkipWithError("a dictation did not complete");
            return;
        }
        state.SetIterationTime(ms_since(down, first_pcm) / 1000.0);
        recording_started += ms_since(down, started);
        sentence_to_char += ms_since(stop_seen, char_seen);
        keyup_to_row += ms_since(up, row_seen);
        ++dictation;
        // Let the end of the dictation (fallback watch, overlay close) settle before the next.
        poll_until([&] { return quorvel.logged("Paste (official fallback) skipped"); }, 10s, true);
        TargetWindow::run_until([] { return false; }, 300ms);
    }
    const double n = static_cast<double>(dictation);
    state.counters["recording_started_ms"] = recording_started / n;
    state.counters["sentence_to_char_ms"] = sentence_to_char / n;
    state.counters["keyup_to_row_ms"] = keyup_to_row / n;
}
BENCHMARK(BM_Dictation)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorvel::test
