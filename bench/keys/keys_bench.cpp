// Typing speed: the 5 ms rule alone (a simulator that does nothing), and XTest on a
// private Xvfb for a layout key, for a spare-keycode character and for whole texts; and the
// cost of a character through the simulator's own keyboard against the core keyboard, on
// the same text in the same run.
#include "src/dictation/keystrokes.h"

#include "tests/support/x11/xvfb.h"

#include <benchmark/benchmark.h>

#include <optional>

namespace quorvel {
namespace {

class NullSimulator final : public platform::KeySimulator {
public:
    Status key(platform::NamedKey, platform::Direction) override { return {}; }
    Status click_char(char32_t) override { return {}; }
    Status click_raw(std::uint16_t) override { return {}; }
};

TextOutputHost host_for(std::shared_ptr<KeySimulatorState> state) {
    TextOutputHost host;
    host.find_key_simulator = [state] {
        return state;
    };
    return host;
}

std::optional<test::XvfbServer>& server() {
    static std::optional<test::XvfbServer> s = [] {
        auto started = test::XvfbServer::start();
        return started ? std::optional<test::XvfbServer>(std::move(*started)) : std::nullopt;
    }();
    return s;
}

std::shared_ptr<KeySimulatorState> x11_state(std::chrono::milliseconds settle,
                                             std::chrono::milliseconds restore,
                                             bool own_keyboard = true) {
    if (!server()) {
        return nullptr;
    }
    platform::X11KeySimulatorOptions options;
    options.display_name = server()->display();
    options.own_keyboard = own_keyboard;
    options.remap_settle = settle;
    options.restore_delay = restore;
    auto sim = platform::create_x11_key_simulator(options);
    return sim ? std::make_shared<KeySimulatorState>(std::move(*sim)) : nullptr;
}

const std::string SENTENCE = "The quick brown fox jumps over the lazy dog."; // 44 characters
const std::string CHINESE = "今天天气很好，我们一起去公园散步吧。";          // 18 characters

void BM_TypeTextFiveMsRule(benchmark::State& state) {
    auto sim = std::make_shared<KeySimulatorState>(std::make_unique<NullSimulator>());
    const TextOutputHost host = host_for(sim);
    for (auto _ : state) {
        benchmark::DoNotOptimize(type_text(host, SENTENCE));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(SENTENCE.size()));
}
BENCHMARK(BM_TypeTextFiveMsRule)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_X11TypeTextLayoutKeys(benchmark::State& state) {
    auto sim = x11_state(std::chrono::milliseconds(20), std::chrono::milliseconds(500));
    if (!sim) {
        state.SkipWithError("no Xvfb");
        return;
    }
    const TextOutputHost host = host_for(sim);
    for (auto _ : state) {
        benchmark::DoNotOptimize(type_text(host, SENTENCE));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(SENTENCE.size()));
}
BENCHMARK(BM_X11TypeTextLayoutKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

// Clicks of characters the layout lacks, each one new (so each takes a spare keycode,
// evicting the oldest once all are taken); args: settle ms, restore ms.
void BM_X11SpareKeycodeNewCharacter(benchmark::State& state) {
    auto sim = x11_state(std::chrono::milliseconds(state.range(0)),
                         std::chrono::milliseconds(state.range(1)));
    if (!sim) {
        state.SkipWithError("no Xvfb");
        return;
    }
    char32_t next = U'\u4E00';
    for (auto _ : state) {
        std::lock_guard lock(sim->mutex);
        benchmark::DoNotOptimize(sim->simulator->click_char(next));
        next = next == U'\u9FA5' ? U'\u4E00' : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_X11SpareKeycodeNewCharacter)
    ->Args({20, 500})
    ->Args({20, 50})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same missing character again and again: it stays on its spare keycode.
void BM_X11SpareKeycodeRepeatedCharacter(benchmark::State& state) {
    auto sim = x11_state(std::chrono::milliseconds(20), std::chrono::milliseconds(500));
    if (!sim) {
        state.SkipWithError("no Xvfb");
        return;
    }
    for (auto _ : state) {
        std::lock_guard lock(sim->mutex);
        benchmark::DoNotOptimize(sim->simulator->click_char(U'中'));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_X11SpareKeycodeRepeatedCharacter)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A Chinese sentence through type_text with the 5 ms rule.
void BM_X11TypeTextChinese(benchmark::State& state) {
    auto sim = x11_state(std::chrono::milliseconds(20), std::chrono::milliseconds(500));
    if (!sim) {
        state.SkipWithError("no Xvfb");
        return;
    }
    const TextOutputHost host = host_for(sim);
    for (auto _ : state) {
        benchmark::DoNotOptimize(type_text(host, CHINESE));
    }
    state.SetItemsProcessed(state.iterations() * 18);
}
BENCHMARK(BM_X11TypeTextChinese)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_X11LayoutKeyClick(benchmark::State& state) {
    auto sim = x11_state(std::chrono::milliseconds(20), std::chrono::milliseconds(50));
    if (!sim) {
        state.SkipWithError("no Xvfb");
        return;
    }
    for (auto _ : state) {
        std::lock_guard lock(sim->mutex);
        benchmark::DoNotOptimize(sim->simulator->click_char(U'A'));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_X11LayoutKeyClick)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One character through type_text without the 5 ms rule: the X work of a character (the
// modifier check and the keys) plus its share of the per-text work (following the focus,
// releasing what is down). Args: text (0 Latin, 1 Chinese), keyboard (1 own, 0 core).
void BM_X11CharacterCost(benchmark::State& state) {
    const bool own = state.range(1) == 1;
    auto sim = x11_state(std::chrono::milliseconds(20), std::chrono::milliseconds(500), own);
    if (!sim) {
        state.SkipWithError("no Xvfb");
        return;
    }
    if (sim->simulator->shared_keyboard().has_value() == own) {
        state.SkipWithError("no keyboard of its own on this server");
        return;
    }
    const std::string& text = state.range(0) == 0 ? SENTENCE : CHINESE;
    const int64_t chars = state.range(0) == 0 ? 44 : 18;
    const TextOutputHost host = host_for(sim);
    TextOutputTiming timing;
    timing.char_delay = std::chrono::milliseconds(0);
    // The spare keycodes of the Chinese text are mapped once, outside the measurement.
    benchmark::DoNotOptimize(type_text(host, text, timing));
    for (auto _ : state) {
        benchmark::DoNotOptimize(type_text(host, text, timing));
    }
    state.SetItemsProcessed(state.iterations() * chars);
    state.SetLabel(std::string(state.range(0) == 0 ? "latin" : "chinese") +
                   (own ? " own keyboard" : " core keyboard"));
}
BENCHMARK(BM_X11CharacterCost)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
} // namespace quorvel

BENCHMARK_MAIN();
