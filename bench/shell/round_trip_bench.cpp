// Command round trip page -> native -> page through the real script message handler,
// timed inside the page (performance.now) so only the channel is measured. Goal: median
// at most 1 ms.
//
// And what a page's status poll costs with nothing else around it: the CPU time of this
// process (the shell's side) and of its web processes over 60 s while the page makes no
// call, or every 2 s one or three calls that native code answers with `false` at once.
// The difference is the floor of such a poll through this channel, beside which the
// program's own idle figures can be read.
#include "bench/common/process_ticks.h"
#include "bench/shell/bench_pages.h"
#include "shell/app.h"
#include "src/ui/context.h"
#include "tests/support/x11/xvfb.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <unistd.h>

namespace {

using namespace quorvel;
using namespace std::chrono_literals;

std::optional<std::vector<double>> TIMES;
bool LOADED = false;
// Arrival times of the "echo" calls: two in a row are one whole page -> native -> page
// cycle apart (the page posts the next call when the reply to the last has arrived).
std::vector<std::chrono::steady_clock::time_point> ARRIVALS;

bool handle(const shell::App&, shell::CommandCall& call) {
    if (call.name == "echo") {
        ARRIVALS.push_back(std::chrono::steady_clock::now());
        call.responder.resolve(call.args);
        return true;
    }
    if (call.name == "poll") {
        call.responder.resolve(false);
        return true;
    }
    if (call.name == "loaded") {
        LOADED = true;
        call.responder.resolve(nullptr);
        return true;
    }
    if (call.name == "times") {
        TIMES = call.args["ms"].get<std::vector<double>>();
        call.responder.resolve(nullptr);
        return true;
    }
    return false;
}

void pump_until(const std::function<bool()>& done) {
    while (!done()) {
        g_main_context_iteration(nullptr, TRUE);
    }
}

std::optional<shell::App> APP;
std::optional<shell::Window> WINDOW;
pid_t XVFB = 0;

// The page's window, shown, once per process; the reason when it cannot be had.
std::optional<std::string> open_window() {
    static auto xvfb = test::XvfbServer::start();
    if (!xvfb) {
        return xvfb.error().text();
    }
    XVFB = xvfb->pid();
    if (APP) {
        return std::nullopt;
    }
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    shell::AppBuilder builder;
    builder.on_command(handle);
    auto built = builder.build(quorvel::build_app_context(bench::shell_bench_pages()));
    if (!built) {
        return built.error().text();
    }
    APP.emplace(*built);
    auto w = shell::WindowBuilder(*APP, "main", "/").visible(true).build();
    if (!w) {
        return w.error().text();
    }
    WINDOW.emplace(*w);
    pump_until([] { return LOADED; });
    return std::nullopt;
}

void pump_for(std::chrono::seconds duration) {
    bool over = false;
    g_timeout_add_seconds(
        guint(duration.count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &over);
    pump_until([&] { return over; });
}

void BM_CommandRoundTrip(benchmark::State& state) {
    if (auto failed = open_window()) {
        state.SkipWithError(failed->c_str());
        return;
    }
    auto& window = WINDOW;
    const int batch = int(state.range(0));
    std::vector<double> all;
    for (auto _ : state) {
        TIMES.reset();
        ARRIVALS.clear();
        (void)window->eval("roundTrips(" + std::to_string(batch) + ");");
        pump_until([] { return TIMES.has_value(); });
        double total = 0;
        for (std::size_t i = 1; i < ARRIVALS.size(); ++i) {
            const double ms =
                std::chrono::duration<double, std::milli>(ARRIVALS[i] - ARRIVALS[i - 1]).count();
            total += ms;
            all.push_back(ms);
        }
        state.SetIterationTime(total / 1000.0 / double(ARRIVALS.size() - 1));
    }
    std::sort(all.begin(), all.end());
    if (!all.empty()) {
        state.counters["median_us"] = all[all.size() / 2] * 1000.0;
        state.counters["p90_us"] = all[all.size() * 9 / 10] * 1000.0;
        state.counters["max_us"] = all.back() * 1000.0;
    }
}
BENCHMARK(BM_CommandRoundTrip)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10);

// Args: calls every 2 s (0 = no poll); window hidden (0) or shown (1).
void BM_IdlePoll(benchmark::State& state) {
    if (auto failed = open_window()) {
        state.SkipWithError(failed->c_str());
        return;
    }
    const auto calls = state.range(0);
    (void)(state.range(1) != 0 ? WINDOW->show() : WINDOW->hide());
    if (calls > 0) {
        (void)WINDOW->eval("startPoll(2000, " + std::to_string(calls) + ");");
    }
    // The page settles after the window was shown or hidden.
    pump_for(10s);
    constexpr auto MEASURED = 60s;
    for (auto _ : state) {
        const bench::TreeTicks before = bench::tree_ticks(getpid(), XVFB);
        pump_for(MEASURED);
        const bench::TreeTicks after = bench::tree_ticks(getpid(), XVFB);
        bench::record_span(state, before, after, MEASURED);
    }
    (void)WINDOW->eval("stopPoll();");
}
BENCHMARK(BM_IdlePoll)
    ->ArgsProduct({{0, 1, 3}, {0, 1}})
    ->ArgNames({"calls", "shown"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
