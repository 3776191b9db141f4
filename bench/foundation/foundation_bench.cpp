// Foundation benchmarks: settings load + parse, the history list and its JSON at 10,000
// rows (goal: at most 20 ms together), and log records per second from 4 threads.
#include "platform/log/log.h"
#include "src/data/history.h"
#include "src/data/settings.h"
#include "tests/support/common/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;

// A fresh temporary HOME for the whole run.
const fs::path& bench_home() {
    static const quorvel::test::TempHome home("quorvel-bench");
    return home.path();
}

void BM_LoadSettings(benchmark::State& state) {
    bench_home();
    quorvel::AppSettings s = quorvel::AppSettings::defaults();
    s.shortcut = "Ctrl+Alt+Space";
    s.overlay_rx = 0.4321;
    s.overlay_ry = 0.875;
    quorvel::write_settings(s);
    for (auto _ : state) {
        benchmark::DoNotOptimize(quorvel::load_settings());
    }
}
BENCHMARK(BM_LoadSettings);

void BM_ParseSettings(benchmark::State& state) {
    const std::string text = quorvel::serialize_settings_pretty(quorvel::AppSettings::defaults());
    for (auto _ : state) {
        benchmark::DoNotOptimize(quorvel::parse_settings_json(text));
    }
}
BENCHMARK(BM_ParseSettings);

// A store of `rows` rows, built once per size: the rows go in through SQLite in one
// transaction (10,000 separate add() calls would each wait for the disk).
std::shared_ptr<quorvel::HistoryManager> store_with(int64_t rows) {
    static std::map<int64_t, std::shared_ptr<quorvel::HistoryManager>> stores;
    auto& store = stores[rows];
    if (store) {
        return store;
    }
    const fs::path data = bench_home() / ("history-" + std::to_string(rows));
    store = quorvel::HistoryManager::open(data, [] { return std::int64_t{1700000000}; }).value();
    sqlite3* db = nullptr;
    sqlite3_open((data / "history.db").c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO transcriptions (text, model, timestamp, duration_ms) "
                       "VALUES (?1, ?2, ?3, ?4)",
                       -1, &insert, nullptr);
    const std::string text = "The quick brown fox said \"hello\" and went on typing a sentence "
                             "of ordinary length, \xE4\xBD\xA0\xE5\xA5\xBD.";
    for (int64_t i = 0; i < rows; ++i) {
        sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, i % 2 ? "official-asr" : "official-polish", -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 3, 1'700'000'000 + i);
        sqlite3_bind_int64(insert, 4, 3000 + i);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return store;
}

void BM_HistoryListAndJson(benchmark::State& state) {
    auto store = store_with(state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string json = quorvel::serialize_history_entries(store->list().value());
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HistoryListAndJson)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_HistoryJsonOnly(benchmark::State& state) {
    std::vector<quorvel::HistoryEntry> entries(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i] = {static_cast<int64_t>(i),
                      "The quick brown fox said \"hello\" and went on "
                      "typing a sentence of ordinary length.",
                      "official-asr",
                      1'700'000'000,
                      3000,
                      std::nullopt};
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(quorvel::serialize_history_entries(entries));
    }
}
BENCHMARK(BM_HistoryJsonOnly)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_LogLines(benchmark::State& state) {
    // Installed once, before any thread logs (a static's initialisation blocks the others),
    // and left installed: the benchmark threads of one run start and stop together.
    static const bool installed =
        quorvel::log::init({bench_home() / "logs", "bench", /*to_stdout=*/false}).has_value();
    if (!installed) {
        state.SkipWithError("log::init failed");
        return;
    }
    for (auto _ : state) {
        quorvel::log::info("quorvel_lib::bench", "Record {} from a benchmark thread",
                           state.iterations());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLines)->Threads(4)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    quorvel::log::shutdown();
    std::error_code ec;
    fs::remove_all(bench_home(), ec);
    return 0;
}
