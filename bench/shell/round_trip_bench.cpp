// Command round trip page -> native -> page through the real script message handler,
// timed inside the page (performance.now) so only the channel is measured. Goal: median
// at most 1 ms.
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

namespace {

using namespace quorvel;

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

void BM_CommandRoundTrip(benchmark::State& state) {
    static auto xvfb = test::XvfbServer::start();
    if (!xvfb) {
        state.SkipWithError(xvfb.error().text().c_str());
        return;
    }
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    static std::optional<shell::App> app;
    static std::optional<shell::Window> window;
    if (!app) {
        shell::AppBuilder builder;
        builder.on_command(handle);
        auto built = builder.build(quorvel::build_app_context(bench::shell_bench_pages()));
        if (!built) {
            state.SkipWithError(built.error().text().c_str());
            return;
        }
        app.emplace(*built);
        auto w = shell::WindowBuilder(*app, "main", "/").visible(true).build();
        window.emplace(*w);
        pump_until([] { return LOADED; });
    }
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

} // namespace

BENCHMARK_MAIN();
