// Latencies of whole push-to-talk dictations, measured on the real program:
// - key down -> the first PCM frame at the speech service (manual time of the benchmark),
//   and key down -> "Recording started" in the log (counter recording_started_ms);
// - the service's final sentence -> its first character in the focused window
//   (sentence_to_char_ms; the output's 200 ms wait before a sentence is part of it);
// - key up -> the history row (keyup_to_row_ms).
// One program and one scripted service serve every iteration; each iteration is one
// dictation of about a second.
// BM_DeviceDictation: dictations recognised on this computer (no token held), each a read
// sentence of 5.3 s played into the microphone with the key held until it has played:
// key up -> the last character typed (manual time; median and worst in counters), key up ->
// the first one (the output's 200 ms wait before a sentence is part of both; typing the
// sentence at the output's pace the difference) and key up -> the history row.
#include "bench/dictation/bench_rig.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_DeviceDictation(benchmark::State& state) {
    auto keys = KeyInjector::open(DESKTOP->display->display());
    const auto speech = DESKTOP->work->path() / "read-sentence.wav";
    // Let go a moment after the last word, as a speaker does: too soon for the pause that
    // would end the sentence, so it ends at the key.
    if (!keys || DESKTOP->run({"sox",
                               "/usr/share/pocketsphinx/test/data/librivox/"
                               "sense_and_sensibility_01_austen_64kb-0890.wav",
                               speech.string(), "pad", "0", "0.3"},
                              "sox") != 0) {
        state.SkipWithError("no key injector, or no recording (pocketsphinx-testdata)");
        return;
    }
    DESKTOP->clear_token();
    TargetWindow target(TargetWindow::Kind::TextView);
    Program quorvel(*DESKTOP);
    if (!quorvel.wait_log("Native PTT hotkey started (Right Ctrl)") || !target.show_and_focus()) {
        state.SkipWithError("quorvel did not start");
        return;
    }
    const auto db = quorvel.home() / ".quorvel" / "history.db";
    std::vector<double> to_text, to_row, to_first, typed_chars;
    for (auto _ : state) {
        const size_t log_size = quorvel.log().size();
        const long rows = history_rows(db);
        keys->press(RIGHT_CTRL);
        const bool recording = poll_until(
            [&] { return quorvel.log().find("Recording started", log_size) != std::string::npos; },
            20s);
        const bool played = recording && DESKTOP->pulse->play(speech).has_value();
        keys->release(RIGHT_CTRL);
        const auto up = Clock::now();

        // The last change of the target's text before the row, and a second of no change.
        const std::string text_before = target.text();
        std::string text = text_before;
        auto last_change = up;
        Clock::time_point first_change{}, row_seen{};
        poll_until(
            [&] {
                if (std::string now = target.text(); now != text) {
                    text = std::move(now);
                    last_change = Clock::now();
                    if (first_change == Clock::time_point{}) {
                        first_change = last_change;
                    }
                }
                if (row_seen == Clock::time_point{} && history_rows(db) > rows) {
                    row_seen = Clock::now();
                }
                return row_seen != Clock::time_point{} && Clock::now() - last_change > 1s &&
                       Clock::now() - row_seen > 1s;
            },
            60s, true);
        if (!played || row_seen == Clock::time_point{} || last_change == up) {
            state.SkipWithError("a dictation did not complete");
            return;
        }
        state.SetIterationTime(ms_since(up, last_change) / 1000.0);
        to_text.push_back(ms_since(up, last_change));
        to_row.push_back(ms_since(up, row_seen));
        to_first.push_back(ms_since(up, first_change));
        typed_chars.push_back(static_cast<double>(text.size() - text_before.size()));
        std::fprintf(stderr, "typed: %s\n", text.substr(text_before.size()).c_str());
        TargetWindow::run_until([] { return false; }, 500ms);
    }
    state.counters["keyup_to_text_median_ms"] = median_of(to_text);
    state.counters["keyup_to_text_max_ms"] = *std::max_element(to_text.begin(), to_text.end());
    state.counters["keyup_to_first_char_median_ms"] = median_of(to_first);
    state.counters["typed_chars_median"] = median_of(typed_chars);
    state.counters["keyup_to_row_median_ms"] = median_of(to_row);
    state.counters["keyup_to_row_max_ms"] = *std::max_element(to_row.begin(), to_row.end());
}
BENCHMARK(BM_DeviceDictation)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorvel::test
