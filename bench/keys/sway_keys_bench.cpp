// On a headless sway of its own: the time from a key down (on a virtual keyboard, as a
// user's key) to the sway keyboard hook's event, and typing through the wlroots simulator
// into a native Wayland GTK entry, with the 5 ms rule and without it (compare with
// keys_bench's X11 figures).
#include "platform/keyboard_hook/keyboard_hook.h"
#include "platform/keys/virtual_keys.h"
#include "platform/wayland/virtual_keyboard.h"
#include "src/dictation/keystrokes.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/sway/sway_server.h"
#include "tests/support/wayland/entry_window.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvel {
namespace {

struct World {
    test::TempDir dir{"quorvel-sway-bench"};
    std::unique_ptr<test::SwayServer> sway;
    std::unique_ptr<test::EntryWindow> entry;
    std::shared_ptr<KeySimulatorState> simulator;
};

World* world() {
    static World* w = [] {
        auto* made = new World();
        auto sway = test::SwayServer::start();
        if (!sway) {
            return made;
        }
        made->sway = std::move(*sway);
        auto sim = platform::create_wlr_key_simulator({made->sway->wayland_display()});
        if (sim) {
            made->simulator = std::make_shared<KeySimulatorState>(std::move(*sim));
        }
        auto entry = test::EntryWindow::start(made->sway->client_env(), made->dir.path());
        if (entry) {
            made->entry = std::move(*entry);
        }
        return made;
    }();
    return w;
}

void BM_SwayKeyDownToHookEvent(benchmark::State& state) {
    World* w = world();
    if (!w->sway) {
        state.SkipWithError("no sway");
        return;
    }
    platform::SwayKeyboardHookOptions options;
    options.socket = w->sway->swaysock();
    options.record_folder = w->dir.path();
    auto hook = platform::create_sway_keyboard_hook(options);
    hook->watch_keys({platform::VK_RCONTROL});
    std::mutex mutex;
    std::condition_variable seen;
    std::uintptr_t last = 0;
    int events = 0;
    const auto handle = hook->set_windows_hook_ex([&](int, std::uintptr_t w, std::intptr_t) {
        std::lock_guard lock(mutex);
        last = w;
        ++events;
        seen.notify_all();
        return 0;
    });
    if (handle == 0) {
        state.SkipWithError("hook not installed");
        return;
    }
    std::thread loop([&] { hook->get_message(); });
    auto wait_for = [&](int count) {
        std::unique_lock lock(mutex);
        seen.wait(lock, [&] { return events >= count; });
    };
    int expected = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        (void)w->sway->keys().press(platform::wayland::EVDEV_RIGHTCTRL);
        wait_for(++expected);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        (void)w->sway->keys().release(platform::wayland::EVDEV_RIGHTCTRL);
        wait_for(++expected);
    }
    hook->post_quit();
    loop.join();
}
BENCHMARK(BM_SwayKeyDownToHookEvent)->UseManualTime()->Unit(benchmark::kMicrosecond);

const std::string SENTENCE = "The quick brown fox jumps over the lazy dog."; // 44 characters
const std::string CHINESE = "今天天气很好，我们一起去公园散步吧。";          // 18 characters

TextOutputHost host_for(std::shared_ptr<KeySimulatorState> state) {
    TextOutputHost host;
    host.find_key_simulator = [state] {
        return state;
    };
    return host;
}

void BM_SwayTypeText(benchmark::State& state) {
    World* w = world();
    if (!w->simulator || !w->entry) {
        state.SkipWithError("no sway, simulator or entry");
        return;
    }
    const TextOutputHost host = host_for(w->simulator);
    for (auto _ : state) {
        benchmark::DoNotOptimize(type_text(host, SENTENCE));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(SENTENCE.size()));
}
BENCHMARK(BM_SwayTypeText)->Unit(benchmark::kMillisecond)->UseRealTime();

// One character through type_text without the 5 ms rule. Arg: 0 Latin, 1 Chinese.
void BM_SwayCharacterCost(benchmark::State& state) {
    World* w = world();
    if (!w->simulator || !w->entry) {
        state.SkipWithError("no sway, simulator or entry");
        return;
    }
    const std::string& text = state.range(0) == 0 ? SENTENCE : CHINESE;
    const int64_t chars = state.range(0) == 0 ? 44 : 18;
    const TextOutputHost host = host_for(w->simulator);
    TextOutputTiming timing;
    timing.char_delay = std::chrono::milliseconds(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(type_text(host, text, timing));
    }
    state.SetItemsProcessed(state.iterations() * chars);
    state.SetLabel(state.range(0) == 0 ? "latin" : "chinese");
}
BENCHMARK(BM_SwayCharacterCost)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace quorvel

BENCHMARK_MAIN();
