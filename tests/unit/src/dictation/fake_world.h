// Everything below the dictation flow, simulated: a shell that records window requests and
// events, a recorder that can fail to open or never answer Stop, a session whose callbacks
// the test drives, a text output that records what it would type, and threads that are
// joined when the world ends so no thread outlives the test. Each thread is noted with the
// thread that started it and whether it has returned, so a test can tell when the thread
// of one reaction (a press, say) is done.
#pragma once

#include "platform/log/log.h"
#include "src/dictation/dictation.h"
#include "src/dictation/dictation_shortcuts.h"
#include "src/dictation/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace quorvel::test {

struct HistoryRow {
    std::string text;
    std::string model;
    std::optional<int64_t> duration_ms;
};

class FakeWorld {
public:
    FakeWorld() { LAST_SHORTCUT_PRESS_MS.store(0); }
    ~FakeWorld() { join_all(); }

    // ---- knobs (set before the flow runs) ----
    AppSettings settings = AppSettings::defaults();
    std::optional<std::string> token = std::string("test-token");
    std::optional<std::string> token_store_fails; // the reply text of a failing store
    bool overlay_fails = false;
    bool mic_fails = false;          // the recorder gives up at once
    bool stop_never_answers = false; // the reply comes only after the wait gave up
    bool defer_fallbacks = false;    // fallbacks wait for run_fallbacks(), like the real 2 s watch
    bool wav_fails = false;
    bool history_fails = false; // the store refuses the row
    size_t captured_samples = 16000;
    uint32_t captured_rate = 16000;
    std::function<void()> start_cue = [] {
    };
    // Runs while the token is read (a slow keyring).
    std::function<void()> token_read = [] {
    };
    MonitorBounds bounds{0, 0, 1920, 1080};

    void set_overlay_fails(bool fails) {
        std::lock_guard lock(m_mutex);
        overlay_fails = fails;
    }
    void set_mic_fails(bool fails) {
        std::lock_guard lock(m_mutex);
        mic_fails = fails;
    }
    // The microphone's level as the recorder reports it, on the test's thread.
    void report_level(float level) {
        LevelCallback on_level;
        {
            std::lock_guard lock(m_mutex);
            on_level = m_on_level;
        }
        on_level(level);
    }
    void run_fallbacks() {
        std::vector<std::function<void()>> pending;
        {
            std::lock_guard lock(m_mutex);
            pending.swap(m_pending_fallbacks);
        }
        for (auto& run : pending) {
            run();
        }
    }

    // No main window (nothing), or one that is visible or hidden now.
    void main_window(std::optional<bool> state) {
        std::lock_guard lock(m_mutex);
        m_has_main = state.has_value();
        m_main_visible_now = state.value_or(false);
    }

    // ---- what happened ----
    std::vector<std::string> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<std::string> logs() const {
        std::lock_guard lock(m_mutex);
        return m_logs;
    }
    std::vector<HistoryRow> rows() const {
        std::lock_guard lock(m_mutex);
        return m_rows;
    }
    std::vector<StreamingRequest> sessions() const {
        std::lock_guard lock(m_mutex);
        return m_sessions;
    }
    std::optional<OverlayPlace> overlay_place() const {
        std::lock_guard lock(m_mutex);
        return m_overlay_place;
    }
    bool overlay_open() const {
        std::lock_guard lock(m_mutex);
        return m_overlay_open;
    }
    bool escape_registered() const {
        std::lock_guard lock(m_mutex);
        return m_escape_registered;
    }
    bool main_shown() const {
        std::lock_guard lock(m_mutex);
        return m_main_visible_now;
    }
    bool recording() const {
        std::lock_guard lock(m_mutex);
        return m_recording;
    }
    bool has_event(const std::string& e) const {
        auto all = events();
        return std::find(all.begin(), all.end(), e) != all.end();
    }
    bool has_log(const std::string& line) const {
        auto all = logs();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool has_log_at(log::Level level, const std::string& line) const {
        std::lock_guard lock(m_mutex);
        for (size_t i = 0; i < m_logs.size(); ++i) {
            if (m_logs[i] == line && m_log_levels[i] == level) {
                return true;
            }
        }
        return false;
    }
    long count_log(const std::string& line) const {
        auto all = logs();
        return std::count(all.begin(), all.end(), line);
    }
    long count_event(const std::string& e) const {
        auto all = events();
        return std::count(all.begin(), all.end(), e);
    }

    // Waits (up to a generous deadline) for a condition; false when it never held.
    bool wait_until(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            uint64_t seen = 0;
            {
                std::lock_guard lock(m_mutex);
                seen = m_generation;
            }
            // Evaluated unlocked (it takes the lock itself); a change after this point
            // moves the generation, so the wait below cannot miss it.
            if (condition()) {
                return true;
            }
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait_until(lock, deadline, [&] { return m_generation != seen; })) {
                return condition_locked_free(condition, lock);
            }
        }
    }
    static bool condition_locked_free(const std::function<bool()>& condition,
                                      std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        return condition();
    }
    bool wait_log(const std::string& line) {
        return wait_until([&] { return has_log(line); });
    }
    bool wait_event(const std::string& e) {
        return wait_until([&] { return has_event(e); });
    }

    // Whether every thread the flow started has returned from its body. A thread that
    // waits for the main thread ends only while that thread turns its loop, so a test on
    // the main thread waits for this (turning the loop) before it joins.
    bool threads_ended() const {
        std::lock_guard lock(m_mutex);
        return std::all_of(m_spawns.begin(), m_spawns.end(),
                           [](const Spawn& spawn) { return spawn.returned; });
    }

    // The flow's threads by the order they were started in.
    using ThreadNumbers = std::vector<std::size_t>;
    // The threads that `call` starts on the calling thread itself: a reaction's own thread
    // (the press's start, the release's stop), none of those that the flow's other threads
    // start meanwhile, nor those that the reaction's thread starts in its turn.
    ThreadNumbers threads_started_by(const std::function<void()>& call) {
        std::size_t first = 0;
        {
            std::lock_guard lock(m_mutex);
            first = m_spawns.size();
        }
        call();
        const std::thread::id caller = std::this_thread::get_id();
        ThreadNumbers started;
        std::lock_guard lock(m_mutex);
        for (std::size_t number = first; number < m_spawns.size(); ++number) {
            if (m_spawns[number].caller == caller) {
                started.push_back(number);
            }
        }
        return started;
    }
    // Whether each of `threads` has returned from its body.
    bool returned(const ThreadNumbers& threads) const {
        std::lock_guard lock(m_mutex);
        return std::all_of(threads.begin(), threads.end(),
                           [&](std::size_t number) { return m_spawns.at(number).returned; });
    }
    // Waits until they have; for a test whose flow threads never wait for a main loop.
    bool wait_returned(const ThreadNumbers& threads) {
        return wait_until([&] { return returned(threads); });
    }
    // Runs a press reaction that must be accepted and waits until the press has been
    // handled: the one thread it started (which starts the recording, or gives up) has
    // returned. False for a press that was ignored.
    bool press_handled(const std::function<void()>& press) {
        const ThreadNumbers started = threads_started_by(press);
        return started.size() == 1 && wait_returned(started);
    }

    // Joins every thread the flow started (threads may start further threads).
    void join_all() {
        for (;;) {
            std::deque<std::thread> batch;
            {
                std::lock_guard lock(m_threads_mutex);
                batch.swap(m_threads);
            }
            if (batch.empty()) {
                return;
            }
            for (auto& t : batch) {
                t.join();
            }
        }
    }

    void record_event(std::string e) {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(e));
            ++m_generation;
        }
        m_changed.notify_all();
    }

    DictationPorts ports() {
        DictationPorts p;
        p.load_settings = [this] {
            std::lock_guard lock(m_mutex);
            return settings;
        };
        p.primary_monitor_bounds = [this] {
            return bounds;
        };
        p.main_window.visible = [this]() -> std::optional<bool> {
            std::lock_guard lock(m_mutex);
            if (!m_has_main) {
                return std::nullopt;
            }
            return m_main_visible_now;
        };
        p.main_window.hide = [this] {
            set([&] { m_main_visible_now = false; }, "hide main");
        };
        p.main_window.show = [this] {
            set([&] { m_main_visible_now = true; }, "show main");
        };
        p.overlay.create = [this](OverlayPlace place) -> Status {
            std::lock_guard lock(m_mutex);
            if (overlay_fails || m_overlay_open) {
                return fail("a window with the label `overlay` already exists");
            }
            m_overlay_open = true;
            m_overlay_place = place;
            m_events.emplace_back("open overlay");
            ++m_generation;
            return {};
        };
        p.overlay.exists = [this] {
            std::lock_guard lock(m_mutex);
            return m_overlay_open;
        };
        p.overlay.close = [this] {
            set([&] { m_overlay_open = false; }, "close overlay");
        };
        p.emit = [this](std::string_view event, const nlohmann::json& payload) {
            std::string shown;
            if (payload.is_string()) {
                shown = ":" + payload.get<std::string>();
            } else if (!payload.is_null()) {
                shown = ":" + payload.dump();
            }
            record_event(std::string(event) + shown);
        };
        p.play_start_cue = [this] {
            record_event("start cue");
            start_cue();
        };
        p.play_stop_cue = [this] {
            record_event("stop cue");
        };
        // The token knobs: "read token" shows each time the store is asked.
        p.access_token = [this]() -> Result<std::optional<std::string>> {
            record_event("read token");
            token_read();
            if (token_store_fails) {
                return fail(*token_store_fails);
            }
            return token;
        };
        p.device_model_name = "fake-model";
        p.recorder = std::make_shared<FakeRecorder>(*this);
        p.capture_for_streaming_task =
            [this](const std::function<void(PcmSender)>& start_recorder) -> StreamingTaskStart {
            start_recorder(PcmSender([](PcmChunk) { return true; }, [] {}));
            // The capture's waiting audio: handed to a session, or dropped with the start.
            auto audio = std::make_shared<WaitingAudio>(*this);
            return [this, audio](StreamingRequest request) {
                audio->taken = true;
                set([&] { m_sessions.push_back(std::move(request)); }, "start session");
            };
        };
        p.encode_wav_16bit = [this](std::span<const float> samples,
                                    std::uint32_t) -> Result<std::vector<std::uint8_t>> {
            if (wav_fails) {
                return fail("disk full");
            }
            return std::vector<std::uint8_t>(44 + samples.size() * 2);
        };
        p.add_history = [this](const std::string& text, const std::string& model,
                               std::optional<int64_t> duration) -> Status {
            if (history_fails) {
                return fail("database is locked");
            }
            set([&] { m_rows.push_back({text, model, duration}); }, "history add");
            return {};
        };
        p.create_output = [this](bool direct_typing, std::shared_ptr<std::atomic<bool>> claimed) {
            DictationOutputPorts out;
            out.instant_paste = [this, direct_typing](std::string text) {
                record_event("sentence(" + std::string(direct_typing ? "type" : "paste") +
                             "):" + text);
            };
            out.fallback_paste = [this, claimed](std::string text, bool direct) {
                auto run = [this, claimed, text, direct] {
                    record_event(std::string(claimed->load() ? "fallback skipped" : "fallback") +
                                 "(" + (direct ? "type" : "paste") + "):" + text);
                };
                if (defer_fallbacks) {
                    std::lock_guard lock(m_mutex);
                    m_pending_fallbacks.push_back(run);
                } else {
                    run();
                }
            };
            return out;
        };
        p.register_escape_shortcut = [this] {
            set([&] { m_escape_registered = true; }, "escape on");
        };
        p.unregister_escape_shortcut = [this] {
            set([&] { m_escape_registered = false; }, "escape off");
        };
        p.spawn_thread = [this](std::function<void()> body) {
            std::size_t number = 0;
            {
                std::lock_guard counted(m_mutex);
                number = m_spawns.size();
                m_spawns.push_back({std::this_thread::get_id(), false});
            }
            std::lock_guard lock(m_threads_mutex);
            // A thread's end is a change too: a press is handled once its thread returns.
            m_threads.emplace_back([this, number, body = std::move(body)] {
                body();
                {
                    std::lock_guard inner(m_mutex);
                    m_spawns.at(number).returned = true;
                    ++m_generation;
                }
                m_changed.notify_all();
            });
        };
        return p;
    }

    // The ports with Escape registered through `shortcuts`, as the program wires them (the
    // shortcuts are made after the flow, so they are reached through the pointer).
    DictationPorts ports_with_escape_through(const std::shared_ptr<DictationShortcuts>* shortcuts) {
        DictationPorts p = ports();
        p.register_escape_shortcut = [shortcuts] {
            (*shortcuts)->register_escape_shortcut();
        };
        p.unregister_escape_shortcut = [shortcuts] {
            (*shortcuts)->unregister_escape_shortcut();
        };
        return p;
    }

    static DictationOptions fast_options() {
        DictationOptions o;
        o.release_poll_interval = std::chrono::milliseconds(5);
        o.release_poll_count = 20;
        o.stop_reply_limit = std::chrono::milliseconds(30);
        o.result_limit = std::chrono::milliseconds(60000);
        o.error_display = std::chrono::milliseconds(5);
        return o;
    }

private:
    // The recorder that can fail to open or never answer Stop: its Stop reply is sent at
    // once, or after the flow's wait gave up.
    class FakeRecorder final : public Recorder {
    public:
        explicit FakeRecorder(FakeWorld& world)
            : m_world(world) {}
        void start_recorder(LevelCallback on_level, std::optional<PcmSender>) override {
            m_world.set(
                [&] {
                    m_world.m_recording = !m_world.mic_fails;
                    m_world.m_on_level = std::move(on_level);
                },
                "start capture");
        }
        bool is_recording() const override { return m_world.recording(); }
        void send_recorder_command(RecorderCommand command) override {
            if (std::holds_alternative<RecorderCancel>(command)) {
                m_world.set([&] { m_world.m_recording = false; }, "cancel recorder");
                return;
            }
            auto& stop = std::get<RecorderStop>(command);
            if (m_world.stop_never_answers) {
                // The reply channel closes without an answer once the wait is over.
                std::lock_guard lock(m_world.m_mutex);
                m_world.m_recording = false;
                m_unanswered.push_back(std::move(stop.reply));
                return;
            }
            CapturedAudio audio;
            {
                std::lock_guard lock(m_world.m_mutex);
                m_world.m_recording = false;
                audio = CapturedAudio{std::vector<float>(m_world.captured_samples, 0.25f),
                                      m_world.captured_rate};
            }
            stop.reply.send(std::move(audio));
        }
        void stop_recorder() override {
            m_unanswered.clear();
            m_world.record_event("stop recorder");
        }

    private:
        FakeWorld& m_world;
        std::vector<platform::Sender<CapturedAudio>> m_unanswered;
    };

    struct WaitingAudio {
        explicit WaitingAudio(FakeWorld& world)
            : world(world) {}
        ~WaitingAudio() {
            if (!taken) {
                world.record_event("audio dropped");
            }
        }
        FakeWorld& world;
        bool taken = false; // written by the one StreamingTaskStart call, before it is dropped
    };

    template <typename F> void set(F change, const char* what) {
        {
            std::lock_guard lock(m_mutex);
            change();
            m_events.emplace_back(what);
            ++m_generation;
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_generation = 0; // guarded by m_mutex: moves with every recorded change
    std::vector<std::string> m_events;
    std::vector<std::string> m_logs;
    std::vector<log::Level> m_log_levels; // one per line of m_logs
    std::vector<HistoryRow> m_rows;
    std::vector<StreamingRequest> m_sessions;
    std::vector<std::function<void()>> m_pending_fallbacks;
    std::optional<OverlayPlace> m_overlay_place;
    bool m_overlay_open = false;
    bool m_escape_registered = false;
    bool m_has_main = true;
    bool m_main_visible_now = true;
    bool m_recording = false;
    LevelCallback m_on_level; // the running recording's
    // Guarded by m_mutex: every thread the flow started, by its number: the thread that
    // started it, and whether its body has returned.
    struct Spawn {
        std::thread::id caller;
        bool returned = false;
    };
    std::vector<Spawn> m_spawns;

    std::mutex m_threads_mutex;
    std::deque<std::thread> m_threads;

    // Keeps every log line of the flow, in order.
    log::ScopedObserver m_observer{
        [this](log::Level level, std::string_view target, std::string_view message) {
            if (target != "quorvel_lib") {
                return;
            }
            {
                std::lock_guard lock(m_mutex);
                m_logs.emplace_back(message);
                m_log_levels.push_back(level);
                ++m_generation;
            }
            m_changed.notify_all();
        }};
};

} // namespace quorvel::test
