// KWin 5.27, headless, on a session of the benchmark's own: how fast the fake-input typing
// puts text into a focused GTK entry (a sentence the "us" keymap has, through the text
// output with its 5 ms rule and as bare clicks; characters it lacks, pasted one by one), and
// how long a key press through the seat takes to reach the keyboard hook over kglobalaccel.
#include "src/dictation/keystrokes.h"

#include "platform/key_simulator/key_simulator_kwin.h"
#include "platform/keyboard_hook/keyboard_hook_kwin.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/kwin/entry_target.h"
#include "tests/support/kwin/kwin_session.h"
#include "tests/support/kwin/user_keyboard.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

struct World {
    test::TempHome home{"quorvel-kwin-bench"};
    std::optional<test::KwinSession> session;
    std::optional<test::EntryTarget> entry;
    std::shared_ptr<platform::SharedSeat> seat = std::make_shared<platform::SharedSeat>();
    std::shared_ptr<KeySimulatorState> typing;
};

World* world() {
    static World* w = [] {
        auto* made = new World();
        auto session = test::KwinSession::start(made->home.path());
        if (!session) {
            return made;
        }
        made->session.emplace(std::move(*session));
        auto entry = test::EntryTarget::start(*made->session, made->home.path());
        if (entry) {
            made->entry.emplace(std::move(*entry));
        }
        platform::KwinKeySimulatorOptions options;
        options.display_name = made->session->socket();
        options.seat = made->seat;
        auto sim = platform::create_kwin_key_simulator(options);
        if (sim) {
            made->typing = std::make_shared<KeySimulatorState>(std::move(*sim));
        }
        return made;
    }();
    return w;
}

TextOutputHost host_for(std::shared_ptr<KeySimulatorState> state) {
    TextOutputHost host;
    host.find_key_simulator = [state] {
        return state;
    };
    return host;
}

const std::string SENTENCE = "The quick brown fox jumps over the lazy dog."; // 44 characters
const std::string MISSING = "Grüße 東京 😀";                                  // 6 of 10 pasted

void BM_KwinTypeTextLayoutKeys(benchmark::State& state) {
    if (!world()->typing || !world()->entry) {
        state.SkipWithError("no KWin");
        return;
    }
    const TextOutputHost host = host_for(world()->typing);
    for (auto _ : state) {
        benchmark::DoNotOptimize(type_text(host, SENTENCE));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(SENTENCE.size()));
}
BENCHMARK(BM_KwinTypeTextLayoutKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KwinTypeTextMissingCharacters(benchmark::State& state) {
    if (!world()->typing || !world()->entry) {
        state.SkipWithError("no KWin");
        return;
    }
    const TextOutputHost host = host_for(world()->typing);
    for (auto _ : state) {
        benchmark::DoNotOptimize(type_text(host, MISSING));
    }
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_KwinTypeTextMissingCharacters)->Unit(benchmark::kMillisecond)->UseRealTime();

// The keys alone: a click and KWin's round trip, without the 5 ms rule. Last of the typing
// runs: the entry it fills grows long, and GTK then takes its time over each paste.
void BM_KwinLayoutKeyClick(benchmark::State& state) {
    if (!world()->typing) {
        state.SkipWithError("no KWin");
        return;
    }
    for (auto _ : state) {
        std::lock_guard lock(world()->typing->mutex);
        benchmark::DoNotOptimize(world()->typing->simulator->click_char(U'a'));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KwinLayoutKeyClick)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(500);

// Right Ctrl pressed through the seat until the hook procedure has it: KWin, kglobalaccel's
// D-Bus signal, the hook thread.
void BM_KwinKeyDownToHook(benchmark::State& state) {
    if (!world()->session) {
        state.SkipWithError("no KWin");
        return;
    }
    auto keyboard = test::UserKeyboard::open(world()->session->socket());
    if (!keyboard) {
        state.SkipWithError("no fake input");
        return;
    }
    platform::KwinKeyboardHookOptions options;
    options.bus_address = world()->session->bus_address();
    options.seat = world()->seat;
    auto hook = platform::create_kwin_keyboard_hook(options);
    std::mutex mutex;
    std::condition_variable cv;
    int delivered = 0;
    Clock::time_point at;
    const platform::HookHandle handle =
        hook->set_windows_hook_ex([&](int, std::uintptr_t, std::intptr_t) {
            std::lock_guard lock(mutex);
            at = Clock::now();
            ++delivered;
            cv.notify_all();
            return std::intptr_t{0};
        });
    if (handle == 0) {
        state.SkipWithError("no kglobalaccel");
        return;
    }
    std::thread loop([&] { hook->get_message(); });
    auto wait_for = [&](int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return delivered >= n; });
    };
    int expected = 0;
    for (auto _ : state) {
        const Clock::time_point pressed = Clock::now();
        if (!(*keyboard)->press(test::EV_RIGHTCTRL) || !wait_for(++expected)) {
            state.SkipWithError("the press never arrived");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(at - pressed).count());
        if (!(*keyboard)->release(test::EV_RIGHTCTRL) || !wait_for(++expected)) {
            state.SkipWithError("the release never arrived");
            break;
        }
    }
    hook->post_quit();
    loop.join();
}
BENCHMARK(BM_KwinKeyDownToHook)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace
} // namespace quorvel

BENCHMARK_MAIN();
