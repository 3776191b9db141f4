// The program composed on fake backends: the real setup hook, shell, pages, dictation flow,
// speech sessions (against a loopback service over TLS), history store and commands, with
// a fake microphone and speaker, a fake key simulator, a keyboard hook fed by the test, a
// fixed monitor, token and trace-id source. Whatever the program does with a device must
// reach these fakes: a module that named a real backend of its own would miss them (the X
// server here has a monitor of another size, the process has no sound and no keyring).
//
// One App per process (GTK initialises once). The test's main thread is the App's main
// thread and turns the loop while it waits: the flow's threads post their window requests
// onto it and wait.
#include "platform/audio/audio_fake.h"
#include "platform/key_simulator/key_simulator_fake.h"
#include "platform/keyboard_hook/keyboard_hook_fake.h"
#include "platform/monitor/monitor_fake.h"
#include "platform/random/random_fake.h"
#include "platform/runtime/runtime.h"
#include "platform/secret_store/secret_store_fake.h"
#include "shell/app.h"
#include "src/data/data_dir.h"
#include "src/data/history.h"
#include "src/data/settings.h"
#include "src/dictation/push_to_talk.h"
#include "src/program/composition_root.h"
#include "src/program/startup.h"
#include "src/ui/commands/command_pool.h"
#include "src/ui/commands/table.h"
#include "src/ui/context.h"
#include "src/ui/embedded_pages.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/session_bus.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/speech_service/speech_service.h"
#include "tests/support/speech_service/test_pki.h"
#include "tests/support/x11/target_window.h"
#include "tests/support/x11/xvfb.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* TOKEN = "composed-token-51c2";
// fixed_random_bytes({0xab}) made into a version-4 UUID without hyphens.
constexpr const char* TRACE_ID = "abababababab4bababababababababab";
// The overlay's place at the bottom centre of the fake 1000 x 500 monitor.
constexpr shell::PhysicalPosition OVERLAY_PLACE{(1000 - 320) / 2, 500 - 48 - 80};

std::string asr_event(const std::string& event, const std::string& text = {}) {
    if (text.empty()) {
        return R"({"event":")" + event + R"("})";
    }
    return R"({"event":")" + event + R"(","result":{"result":")" + text +
           R"(","sentence_id":"s1"}})";
}

// A second of a 440 Hz tone at 48 kHz, played in a loop in real time.
platform::audio::FakeInputPlan speaking_microphone() {
    platform::audio::FakeInputPlan plan;
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * double(i) / 48000.0));
    }
    plan.samples = std::move(tone);
    plan.speed = 1.0;
    plan.loop = true;
    return plan;
}

// Everything the fakes saw, and the program built on them.
struct Composed {
    std::shared_ptr<platform::audio::FakeHost> audio = std::make_shared<platform::audio::FakeHost>(
        speaking_microphone(), platform::audio::FakeOutputPlan{});
    std::shared_ptr<platform::FakeKeyboardHook> keys =
        std::make_shared<platform::FakeKeyboardHook>();
    std::shared_ptr<platform::ActionLog> typed = std::make_shared<platform::ActionLog>();
    std::atomic<int> simulators_created{0};
    std::unique_ptr<SpeechService> service;
    std::optional<shell::App> app;

    Backends backends() {
        Backends b;
        b.audio = audio;
        b.create_key_simulator = [this]() -> Result<std::unique_ptr<platform::KeySimulator>> {
            ++simulators_created;
            auto simulator = std::make_unique<platform::FakeKeySimulator>(typed);
            simulator->set_own_keyboard(true);
            return simulator;
        };
        b.keyboard_hook = keys;
        b.monitor = platform::fake_monitor_query(platform::MonitorBounds{0, 0, 1000, 500});
        b.access_token = platform::fixed_token_source(std::string(TOKEN));
        b.random_bytes = platform::fixed_random_bytes({0xab});
        b.speech_hosts = {service->ip_host(), service->ip_host()};
        b.wall_clock_ms = [] {
            return std::uint64_t{1'700'000'000'000};
        };
        return b;
    }

    // The characters the key simulator was asked to type, in order.
    std::string typed_text() const {
        std::string text;
        for (const std::string& line : typed->lines()) {
            unsigned code = 0;
            if (std::sscanf(line.c_str(), "char U+%X", &code) == 1 && code < 0x80) {
                text += static_cast<char>(code);
            }
        }
        return text;
    }
};

Composed* COMPOSED = nullptr;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    return TargetWindow::run_until(done, timeout);
}

std::string dispatch(const std::string& name, json args = json::object()) {
    auto answer = std::make_shared<std::optional<std::string>>();
    shell::CommandCall call{name, std::move(args), false, "main",
                            shell::Responder([answer](bool ok, std::string text) {
                                *answer = (ok ? "" : "error: ") + text;
                            })};
    (void)dispatch_command(*COMPOSED->app, call, [](std::function<void()> job) {
        job();
        return true;
    });
    return answer->value_or("unanswered");
}

class Composition : public ::testing::Test {
protected:
    shell::App& app() { return *COMPOSED->app; }
    Composed& fakes() { return *COMPOSED; }
};

TEST_F(Composition, APushToTalkDictationRunsOnTheGivenBackends) {
    update_settings([](AppSettings& settings) {
        settings.overlay_rx.reset();
        settings.overlay_ry.reset();
    });
    LogCapture log;
    ASSERT_TRUE(app().state<PushToTalkKey>());
    ASSERT_TRUE(pump_until([&] { return fakes().keys->installs() == 1; }));

    fakes().keys->press(platform::VK_RCONTROL);
    // Typed while the key is still held, into the fake simulator: no release has come.
    ASSERT_TRUE(pump_until([&] { return fakes().typed_text() == "Composed."; }))
        << fakes().typed_text();
    EXPECT_FALSE(log.mentions("ON_RELEASE")) << log.dump();
    auto overlay = app().window("overlay");
    ASSERT_TRUE(overlay);
    const auto place = overlay->outer_position().value_or(shell::PhysicalPosition{-1, -1});
    EXPECT_EQ(place.x, OVERLAY_PLACE.x);
    EXPECT_EQ(place.y, OVERLAY_PLACE.y);

    fakes().keys->release(platform::VK_RCONTROL);
    auto history = app().state<HistoryManager>();
    ASSERT_TRUE(pump_until([&] {
        auto rows = history->list();
        return rows && rows->size() == 1 && rows->front().text == "Composed." &&
               rows->front().model == "official-asr";
    }));

    const std::vector<ConnectionRecord> connections = fakes().service->connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_NE(connections[0].target.find(std::string("dt=") + TOKEN), std::string::npos)
        << connections[0].target;
    ASSERT_FALSE(connections[0].frames.empty());
    EXPECT_NE(connections[0].frames[0].data.find(TRACE_ID), std::string::npos);
    EXPECT_EQ(fakes().audio->observed().input_streams_built.size(), 1u); // the recording
    // The start cue, and the stop cue that plays on a thread of its own.
    EXPECT_TRUE(
        pump_until([&] { return fakes().audio->observed().output_streams_built.size() == 2; }));
    EXPECT_EQ(fakes().simulators_created.load(), 1);
}

TEST_F(Composition, CommandsRunOnTheGivenBackends) {
    // The fake microphone is there; this process has no sound device of its own.
    EXPECT_EQ(dispatch("check_microphone"), "true");

    // A dropped overlay is stored against the fake monitor.
    EXPECT_EQ(dispatch("save_overlay_position", {{"x", 500}, {"y", 125}}), "null");
    const AppSettings placed = load_settings();
    EXPECT_EQ(placed.overlay_rx, 0.5);
    EXPECT_EQ(placed.overlay_ry, 0.25);

    // A new push-to-talk key reaches the key the fake hook drives (the process's one key,
    // which logs the kind it is given).
    LogCapture log;
    AppSettings changed = placed;
    changed.ptt_key = "RightAlt";
    EXPECT_EQ(
        dispatch("save_settings", {{"settings", json::parse(serialize_settings_compact(changed))}}),
        "null");
    EXPECT_EQ(log.count("INFO quorvel_lib::hotkey: [hotkey] PTT key set to 'RightAlt' (mode=0)"),
              1);
    changed.ptt_key = "RightCtrl";
    EXPECT_EQ(
        dispatch("save_settings", {{"settings", json::parse(serialize_settings_compact(changed))}}),
        "null");
    EXPECT_EQ(log.count("INFO quorvel_lib::hotkey: [hotkey] PTT key set to 'RightCtrl' (mode=1)"),
              1);

    // The key simulator made at setup is the one the command finds.
    EXPECT_EQ(dispatch("initialize_key_simulator"), "null");
    EXPECT_EQ(fakes().simulators_created.load(), 1);

    // Backends of an X11 session: the main page has no desktop warning to show.
    EXPECT_EQ(dispatch("is_x11_only_desktop"), "false");
}

// The desktop, the speech service and the program, then the tests. The program's threads
// (hook, run time, update loop) still run when the tests end, so the process leaves as the
// program does, without static destructors, once the test's own processes are stopped.
int run_composed(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto home = std::make_unique<TempHome>("quorvel-composition");
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    // The web processes outlive the temp HOME by a moment; they must not write into it.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    auto started_xvfb = XvfbServer::start();
    auto started_bus = DbusSession::start(home->runtime_dir(), false);
    if (!started_xvfb || !started_bus) {
        std::fprintf(stderr, "cannot start the desktop\n");
        return 1;
    }
    std::optional<XvfbServer> xvfb(std::move(*started_xvfb));
    std::optional<DbusSession> bus(std::move(*started_bus));
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);

    auto made_ca = TestCa::make();
    if (!made_ca) {
        std::fprintf(stderr, "cannot make the test PKI: %s\n", made_ca.error().text().c_str());
        return 1;
    }
    std::unique_ptr<TestCa> ca = std::move(*made_ca);
    const TestPki& pki = ca->pki();
    auto composed = std::make_unique<Composed>();
    auto service = SpeechService::start(
        {pki.server.cert,
         pki.server.key,
         {Step::wait_text("StartTranscription"), Step::text(asr_event("TranscriptionStarted")),
          Step::wait_binary(3), Step::text(asr_event("SentenceEnd", "Composed.")),
          Step::wait_text("StopTranscription"), Step::text(asr_event("TranscriptionCompleted"))}});
    if (!service) {
        std::fprintf(stderr, "cannot start the speech service: %s\n",
                     service.error().text().c_str());
        return 1;
    }
    composed->service = std::move(*service);
    COMPOSED = composed.get();

    AppSettings settings = AppSettings::defaults();
    settings.sound_enabled = true;
    std::filesystem::create_directories(resolve_data_dir());
    write_settings(settings);

    shell::AppBuilder builder;
    builder.with_clipboard().with_opener().with_global_shortcuts().with_updater().with_autostart();
    builder.on_command(make_command_handler(command_pool_spawner()))
        .on_window_event(handle_window_event);
    auto app = builder.build(build_app_context(embedded_page_table()));
    if (!app) {
        std::fprintf(stderr, "cannot build the application: %s\n", app.error().text().c_str());
        return 1;
    }
    composed->app.emplace(*app);
    const ProgramParts parts{resolve_data_dir(), std::make_shared<platform::Runtime>(),
                             composed->backends()};
    if (Status setup = setup_app(*app, parts); !setup) {
        std::fprintf(stderr, "setup failed: %s\n", setup.error().text().c_str());
        return 1;
    }
    const int code = RUN_ALL_TESTS();
    composed->service.reset();
    ca.reset();
    bus.reset();
    xvfb.reset();
    home.reset();
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace
} // namespace quorvel::test

int main(int argc, char** argv) {
    return quorvel::test::run_composed(argc, argv);
}
