#include "tests/unit/src/dictation/fake_world.h"

#include "platform/monitor/monitor_fake.h"

#include <gtest/gtest.h>

#include <set>

using namespace std::chrono_literals;

namespace quorvel::test {
namespace {

// What an idle flow does, checked where a test leaves one with its threads joined: it
// accepts the next press, which runs, and the dictation that press starts ends. The knobs
// that a test drives with its own locals are reset first.
void expect_idle(FakeWorld& w, DictationFlow& f) {
    w.start_cue = [] {
    };
    w.token_read = [] {
    };
    const size_t sessions = w.sessions().size();
    bool accepted = false;
    const FakeWorld::ThreadNumbers press =
        w.threads_started_by([&] { accepted = f.accept_press("PTT press: start recording"); });
    ASSERT_TRUE(accepted) << "a press is still in progress";
    ASSERT_TRUE(w.wait_returned(press));
    if (w.sessions().size() > sessions) {
        w.sessions().back().on_done(std::string());
    }
    f.on_ptt_release();
    w.join_all();
}

// Whether every ended dictation has let go of its result entry: a result that each session
// delivers now is dropped (only a dictation with a session has an entry).
bool late_results_dropped(FakeWorld& w) {
    const std::string dropped = "Streaming result of an ended dictation dropped";
    for (const StreamingRequest& s : w.sessions()) {
        const long before = w.count_log(dropped);
        s.on_done(std::string("late"));
        if (w.count_log(dropped) != before + 1) {
            return false;
        }
    }
    return true;
}

class DictationFlowTest : public ::testing::Test {
protected:
    void TearDown() override {
        world.join_all();
        EXPECT_FALSE(world.escape_registered());
        EXPECT_FALSE(world.overlay_open());
        // Every end leaves the flow as an idle one.
        if (flow) {
            expect_idle(world, *flow);
        }
    }

    std::shared_ptr<DictationFlow> make_flow(DictationOptions options = FakeWorld::fast_options()) {
        flow = DictationFlow::create(world.ports(), options);
        return flow;
    }

    // Press and wait until the recording runs (or the start has given up).
    void press_and_record() {
        ASSERT_TRUE(world.press_handled([&] { flow->on_ptt_press(); }));
    }

    StreamingRequest session(size_t index = 0) {
        auto all = world.sessions();
        EXPECT_GT(all.size(), index);
        return all.at(index);
    }

    FakeWorld world;
    std::shared_ptr<DictationFlow> flow;
};

TEST_F(DictationFlowTest, HeldKeyTypesSentencesAndStoresTheWholeText) {
    make_flow();
    press_and_record();
    ASSERT_TRUE(world.recording());
    EXPECT_EQ(world.overlay_place(), (OverlayPlace{800, 952}));
    EXPECT_TRUE(world.escape_registered());
    EXPECT_FALSE(world.main_shown());

    StreamingRequest s = session();
    EXPECT_EQ(s.choice.site, RecognitionSite::Service);
    EXPECT_EQ(s.choice.token, "test-token");
    EXPECT_EQ(s.language, std::nullopt);
    EXPECT_FALSE(s.polish_mode);
    // The microphone's level reaches the pages as a number.
    world.report_level(0.5f);
    EXPECT_TRUE(world.has_event("audio-level:0.5"));
    s.on_interim("hel");
    s.on_final("Hello.");
    s.on_final("World.");

    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_log("Calling official API with model=official-asr..."));
    s.on_done(std::string("Hello. World."));
    ASSERT_TRUE(world.wait_event("history-updated"));
    world.join_all();

    auto rows = world.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "Hello. World.");
    EXPECT_EQ(rows[0].model, "official-asr");
    EXPECT_EQ(rows[0].duration_ms, 1000);
    // Visible when the dictation hid it, the main window comes back at its end.
    EXPECT_TRUE(world.main_shown());
    EXPECT_EQ(world.count_event("show main"), 1);

    // The order the pages and the output see things in.
    std::vector<std::string> relevant;
    for (const auto& e : world.events()) {
        if (e.starts_with("asr-") || e.starts_with("sentence") || e.starts_with("fallback") ||
            e == "transcribing" || e == "history-updated" || e == "close overlay" ||
            e == "escape off" || e == "history add") {
            relevant.push_back(e);
        }
    }
    EXPECT_EQ(relevant, (std::vector<std::string>{
                            "asr-interim:hel", "asr-final:Hello.", "sentence(type):Hello.",
                            "asr-final:World.", "sentence(type):World.", "escape off",
                            "transcribing", "close overlay", "fallback skipped(type):Hello. World.",
                            "history add", "history-updated"}));
    for (const char* line :
         {"PTT press: start recording", "Overlay window created", "Recording started",
          "PTT release: stop recording", "Got 16000 samples at 16000Hz", "WAV size: 32044 bytes",
          "Streaming result stored and notified", "Transcription: Hello. World.",
          "ASR on_final callback: Hello."}) {
        EXPECT_TRUE(world.has_log(line)) << line;
    }
    EXPECT_TRUE(late_results_dropped(world));
}

// The text is out before the row is written: a row the store refuses loses nothing typed,
// and the log tells what the history lacks.
TEST_F(DictationFlowTest, ARowTheStoreRefusesIsLoggedAndTheTextStaysTyped) {
    world.history_fails = true;
    make_flow();
    press_and_record();
    StreamingRequest s = session();
    s.on_final("Kept.");
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_log("Waiting for streaming transcription to complete..."));
    s.on_done(std::string("Kept."));
    ASSERT_TRUE(world.wait_event("history-updated"));
    world.join_all();

    EXPECT_TRUE(world.has_event("sentence(type):Kept."));
    EXPECT_TRUE(world.rows().empty());
    EXPECT_TRUE(world.has_log_at(log::Level::Error, "Failed to save history: database is locked"));
    EXPECT_TRUE(world.main_shown());
}

TEST_F(DictationFlowTest, WithoutSentencesTheFallbackPutsInTheWholeText) {
    world.settings.direct_typing = false;
    world.settings.polish_mode = true;
    world.settings.language = "";
    world.captured_rate = 48000;
    world.captured_samples = 72000;
    make_flow();
    press_and_record();
    StreamingRequest s = session();
    EXPECT_TRUE(s.polish_mode);
    EXPECT_EQ(s.language, std::optional<std::string>(""));
    // The result arrives before the end task waits: it is taken at once (the 60 s limit
    // would otherwise fail the test by its timeout).
    s.on_done(std::string("whole text"));
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_event("history-updated"));
    world.join_all();
    EXPECT_TRUE(world.has_event("fallback(paste):whole text"));
    ASSERT_EQ(world.rows().size(), 1u);
    EXPECT_EQ(world.rows()[0].model, "official-polish");
    EXPECT_EQ(world.rows()[0].duration_ms, 1500);
}

struct EndCase {
    const char* name;
    std::function<void(FakeWorld&)> arrange;
    // Drives the dictation after the press; returns once the end has been reached.
    std::function<void(FakeWorld&, DictationFlow&, StreamingRequest*)> drive;
    std::vector<std::string> expected_logs;
    std::optional<std::string> expected_error; // transcription-error payload
    bool history_updated;
};

class DictationEndTest : public DictationFlowTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DictationEndTest, EveryEndClosesTheOverlayAndBringsTheMainWindowBack) {
    const EndCase& c = GetParam();
    c.arrange(world);
    DictationOptions options = FakeWorld::fast_options();
    options.result_limit = 50ms;
    make_flow(options);
    press_and_record();
    auto sessions = world.sessions();
    StreamingRequest s = sessions.empty() ? StreamingRequest{} : sessions[0];
    c.drive(world, *flow, sessions.empty() ? nullptr : &s);
    for (const auto& line : c.expected_logs) {
        EXPECT_TRUE(world.wait_log(line)) << line;
    }
    if (c.history_updated) {
        EXPECT_TRUE(world.wait_event("history-updated"));
    }
    world.join_all();

    EXPECT_TRUE(world.rows().empty());
    EXPECT_TRUE(world.main_shown());
    EXPECT_FALSE(world.recording());
    EXPECT_EQ(world.has_event("history-updated"), c.history_updated);
    if (c.expected_error) {
        EXPECT_TRUE(world.has_event("transcription-error:" + *c.expected_error));
    } else {
        for (const auto& e : world.events()) {
            EXPECT_FALSE(e.starts_with("transcription-error")) << e;
        }
    }
    EXPECT_TRUE(late_results_dropped(world));
}

void release(FakeWorld&, DictationFlow& flow, StreamingRequest*) {
    flow.on_ptt_release();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DictationEndTest,
    ::testing::Values(
        EndCase{"LanguageTheDeviceLacks",
                [](FakeWorld& w) {
                    w.token.reset();
                    w.settings.language = "de-de";
                },
                release,
                {"Failed to start streaming: " + std::string(ENGLISH_ONLY_TEXT),
                 "PTT release: recording never started, discarding"},
                ENGLISH_ONLY_TEXT,
                false},
        EndCase{"TokenStoreFails",
                [](FakeWorld& w) { w.token_store_fails = "the keyring is locked"; },
                release,
                {"Failed to start streaming: Cannot read the access token: the keyring is locked",
                 "PTT release: recording never started, discarding"},
                "Cannot read the access token: the keyring is locked",
                false},
        EndCase{"SessionFails",
                [](FakeWorld&) {},
                [](FakeWorld& w, DictationFlow& f, StreamingRequest* s) {
                    f.on_ptt_release();
                    ASSERT_TRUE(w.wait_log("Waiting for streaming transcription to complete..."));
                    s->on_done(std::unexpected(
                        Error("Failed to connect to ASR WebSocket (streaming)", "refused")));
                },
                {"Transcription failed: Failed to connect to ASR WebSocket (streaming)"},
                "Failed to connect to ASR WebSocket (streaming)",
                true},
        EndCase{"NoResultInTime",
                [](FakeWorld&) {},
                release,
                // The text names the wait, 50 ms here (60 s in the program).
                {"Transcription failed: Streaming transcription timed out (0.05s)"},
                "Streaming transcription timed out (0.05s)",
                true},
        EndCase{"StopNotAnswered",
                [](FakeWorld& w) { w.stop_never_answers = true; },
                release,
                {"Failed to stop recording: Timeout waiting for audio data"},
                std::nullopt,
                false},
        EndCase{"WavFails",
                [](FakeWorld& w) { w.wav_fails = true; },
                release,
                {"Failed to encode WAV: disk full"},
                std::nullopt,
                false},
        EndCase{"EmptyResult",
                [](FakeWorld&) {},
                [](FakeWorld&, DictationFlow& f, StreamingRequest* s) {
                    s->on_done(std::string());
                    f.on_ptt_release();
                },
                {"Transcription: "},
                std::nullopt,
                true},
        EndCase{"Cancelled",
                [](FakeWorld&) {},
                [](FakeWorld& w, DictationFlow& f, StreamingRequest*) {
                    f.spawn([&f] { f.cancel_recording(); });
                    ASSERT_TRUE(w.wait_log("Cancelling recording..."));
                    w.join_all();
                    // The key release that follows does nothing.
                    f.on_ptt_release();
                },
                {"Cancelling recording..."},
                std::nullopt,
                false},
        EndCase{"MicrophoneFailsPushToTalk",
                [](FakeWorld& w) { w.mic_fails = true; },
                release,
                {"PTT release: recording never started, discarding"},
                std::nullopt,
                false},
        EndCase{"MicrophoneFailsShortcut",
                [](FakeWorld& w) { w.mic_fails = true; },
                [](FakeWorld&, DictationFlow& f, StreamingRequest*) {
                    f.accept_release("Shortcut released: stop recording", ReleaseSource::Shortcut);
                },
                {"Shortcut release: recording never started, discarding"},
                std::nullopt,
                false}),
    [](const auto& info) { return std::string(info.param.name); });

// The steps of a start, in the order they happen: the events the fake world records for
// them, and nothing else.
std::vector<std::string> start_steps(const FakeWorld& world) {
    static const std::set<std::string> steps = {
        "start capture", "hide main", "open overlay",    "start cue",     "read token",
        "start session", "escape on", "cancel recorder", "stop recorder", "audio dropped"};
    std::vector<std::string> seen;
    for (const auto& e : world.events()) {
        if (steps.contains(e)) {
            seen.push_back(e);
        }
    }
    return seen;
}

// The capture begins before anything the user sees, so the words spoken as the key goes
// down are kept; with the start cue on, it begins after the cue, which is not recorded.
TEST_F(DictationFlowTest, CaptureBeginsFirstUnlessTheStartCuePlays) {
    struct Case {
        const char* name;
        bool sound;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {"cue off",
         false,
         {"start capture", "hide main", "open overlay", "read token", "start session",
          "escape on"}},
        {"cue on",
         true,
         {"hide main", "open overlay", "start cue", "start capture", "read token", "start session",
          "escape on"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld w;
        w.settings.sound_enabled = c.sound;
        auto f = DictationFlow::create(w.ports(), FakeWorld::fast_options());
        ASSERT_TRUE(w.press_handled([&] { f->on_ptt_press(); }));
        EXPECT_EQ(start_steps(w), c.order);
        EXPECT_TRUE(w.recording());
        w.sessions().at(0).on_done(std::string("x"));
        f->on_ptt_release();
        ASSERT_TRUE(w.wait_event("history-updated"));
        w.join_all();
        EXPECT_EQ(w.rows().size(), 1u);
    }
}

// A start that may not recognise stops the recorder that already runs: its audio goes
// nowhere.
TEST_F(DictationFlowTest, RefusedStartStopsTheCaptureAndSendsNothing) {
    struct Case {
        const char* name;
        std::function<void(FakeWorld&)> arrange;
        std::vector<std::string> steps;
    };
    const std::vector<std::string> after_token = {
        "start capture",   "hide main",     "open overlay", "read token",
        "cancel recorder", "stop recorder", "audio dropped"};
    const std::vector<Case> cases = {
        {"token store fails", [](FakeWorld& w) { w.token_store_fails = "the keyring is locked"; },
         after_token},
        {"no token and a language the device lacks",
         [](FakeWorld& w) {
             w.token.reset();
             w.settings.language = "fr-fr";
         },
         after_token},
        {"device region and a language it lacks",
         [](FakeWorld& w) {
             w.settings.server_region = "device";
             w.settings.language = "ja-jp";
         },
         {"start capture", "hide main", "open overlay", "cancel recorder", "stop recorder",
          "audio dropped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld w;
        c.arrange(w);
        auto f = DictationFlow::create(w.ports(), FakeWorld::fast_options());
        ASSERT_TRUE(w.press_handled([&] { f->on_ptt_press(); }));
        EXPECT_EQ(start_steps(w), c.steps);
        EXPECT_FALSE(w.recording());
        EXPECT_TRUE(w.sessions().empty());
        f->on_ptt_release();
        ASSERT_TRUE(w.wait_log("PTT release: recording never started, discarding"));
        w.join_all();
        EXPECT_FALSE(w.overlay_open());
        EXPECT_TRUE(w.rows().empty());
        EXPECT_FALSE(w.escape_registered());
    }
}

// Where the speech is recognised, chosen at every start: the service with a token, this
// computer without one or with the region "device" (which reads no token); the row's label
// says which.
TEST_F(DictationFlowTest, EachStartChoosesWhereItsSpeechIsRecognised) {
    struct Case {
        const char* name;
        std::function<void(FakeWorld&)> arrange;
        RecognitionSite site;
        bool token_read;
        std::string model;
    };
    const std::vector<Case> cases = {
        {"token held", [](FakeWorld&) {}, RecognitionSite::Service, true, "official-asr"},
        {"token held, polish mode", [](FakeWorld& w) { w.settings.polish_mode = true; },
         RecognitionSite::Service, true, "official-polish"},
        {"no token", [](FakeWorld& w) { w.token.reset(); }, RecognitionSite::Device, true,
         "fake-model"},
        {"empty token, polish mode",
         [](FakeWorld& w) {
             w.token = "";
             w.settings.polish_mode = true;
         },
         RecognitionSite::Device, true, "fake-model"},
        {"device region, token held",
         [](FakeWorld& w) {
             w.settings.server_region = "device";
             w.settings.language = "en-us";
         },
         RecognitionSite::Device, false, "fake-model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld w;
        c.arrange(w);
        auto f = DictationFlow::create(w.ports(), FakeWorld::fast_options());
        ASSERT_TRUE(w.press_handled([&] { f->on_ptt_press(); }));
        ASSERT_EQ(w.sessions().size(), 1u);
        const StreamingRequest s = w.sessions()[0];
        EXPECT_EQ(s.choice.site, c.site);
        EXPECT_EQ(s.choice.token, c.site == RecognitionSite::Service ? "test-token" : "");
        EXPECT_EQ(w.has_event("read token"), c.token_read);
        s.on_done(std::string("Go forward."));
        f->on_ptt_release();
        ASSERT_TRUE(w.wait_event("history-updated"));
        w.join_all();
        ASSERT_EQ(w.rows().size(), 1u);
        EXPECT_EQ(w.rows()[0].model, c.model);
    }
}

// The error a dictation ends with stays on its overlay for a while; a press meanwhile
// starts the next dictation at once, whose overlay the late close leaves alone.
TEST_F(DictationFlowTest, AnErrorStaysOnTheOverlayUntilTheNextPress) {
    DictationOptions options = FakeWorld::fast_options();
    options.error_display = 300ms;
    make_flow(options);
    world.settings.language = "de-de";
    world.token.reset();
    press_and_record();
    ASSERT_TRUE(world.has_event("transcription-error:" + std::string(ENGLISH_ONLY_TEXT)));
    EXPECT_TRUE(world.overlay_open());
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_log("PTT release: recording never started, discarding"));
    EXPECT_TRUE(world.overlay_open());

    world.settings.language = "en-us";
    press_and_record();
    ASSERT_EQ(world.sessions().size(), 1u);
    EXPECT_EQ(world.count_event("open overlay"), 2);
    world.join_all(); // the first dictation's late close has run
    EXPECT_TRUE(world.overlay_open());
    world.sessions()[0].on_done(std::string("Hello."));
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_event("history-updated"));
    world.join_all();
    EXPECT_FALSE(world.overlay_open());
}

// Escape tells the session that recognises on this computer to stop at once.
TEST_F(DictationFlowTest, EscapeStopsTheSessionOfThisComputer) {
    world.token.reset();
    make_flow();
    press_and_record();
    const StreamingRequest s = session();
    EXPECT_FALSE(s.cancelled.stop_requested());
    flow->spawn([this] { flow->cancel_recording(); });
    ASSERT_TRUE(world.wait_log("Cancelling recording..."));
    world.join_all();
    EXPECT_TRUE(s.cancelled.stop_requested());
    s.on_done(std::unexpected(Error("Recording cancelled")));
    world.join_all();
    EXPECT_TRUE(world.rows().empty());
    EXPECT_FALSE(world.has_event("transcription-error:Recording cancelled"));
}

// A release while the token is still being read: the recording goes on until the session
// has its audio, then stops as usual.
TEST_F(DictationFlowTest, ReleaseBeforeTheSessionIsReadyStopsAfterItHasTheAudio) {
    std::mutex token_mutex;
    std::condition_variable token_cv;
    bool released = false;
    world.token_read = [&] {
        std::unique_lock lock(token_mutex);
        token_cv.wait(lock, [&] { return released; });
    };
    make_flow();
    flow->on_ptt_press();
    ASSERT_TRUE(world.wait_event("read token"));
    flow->on_ptt_release();
    // Longer than the release's polls: it still waits for the start.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(world.has_event("transcribing"));
    EXPECT_TRUE(world.recording());
    {
        std::lock_guard lock(token_mutex);
        released = true;
    }
    token_cv.notify_all();
    ASSERT_TRUE(world.wait_log("Calling official API with model=official-asr..."));
    session().on_done(std::string("spoken at once"));
    ASSERT_TRUE(world.wait_event("history-updated"));
    world.join_all();

    std::vector<std::string> order;
    for (const auto& e : world.events()) {
        if (e == "start session" || e == "escape on" || e == "escape off" || e == "transcribing") {
            order.push_back(e);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"start session", "escape on", "escape off",
                                               "transcribing"}));
    ASSERT_EQ(world.rows().size(), 1u);
    EXPECT_FALSE(world.has_log("PTT release: recording never started, discarding"));
}

TEST_F(DictationFlowTest, EmptyResultStillRunsTheFallbackWithTheEmptyText) {
    make_flow();
    press_and_record();
    session().on_done(std::string());
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_event("history-updated"));
    world.join_all();
    EXPECT_TRUE(world.has_event("fallback(type):"));
}

TEST_F(DictationFlowTest, MainWindowHiddenBeforeTheDictationStaysHidden) {
    world.main_window(false);
    make_flow();
    press_and_record();
    session().on_done(std::string("x"));
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_event("history-updated"));
    world.join_all();
    EXPECT_FALSE(world.has_event("show main"));
}

TEST_F(DictationFlowTest, NoMainWindowKeepsTheEarlierVisibility) {
    make_flow();
    // An earlier dictation finds the main window visible, hides it and shows it again.
    press_and_record();
    session(0).on_done(std::string("x"));
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_event("history-updated"));
    world.join_all();
    ASSERT_EQ(world.count_event("hide main"), 1);
    ASSERT_EQ(world.count_event("show main"), 1);

    world.main_window(std::nullopt);
    press_and_record();
    EXPECT_EQ(world.count_event("hide main"), 1);
    session(1).on_done(std::string("y"));
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_until([&] { return world.count_event("history-updated") == 2; }));
    // The visibility the earlier dictation found stands: this end shows the window too.
    EXPECT_EQ(world.count_event("show main"), 2);
}

TEST_F(DictationFlowTest, OverlayFailureLeavesTheDictationRunningWithoutAsrEvents) {
    world.overlay_fails = true;
    make_flow();
    press_and_record();
    EXPECT_TRUE(world.has_log(
        "Failed to create overlay: a window with the label `overlay` already exists"));
    StreamingRequest s = session();
    s.on_interim("abc");
    s.on_final("Abc.");
    EXPECT_TRUE(world.has_event("sentence(type):Abc."));
    EXPECT_FALSE(world.has_event("asr-interim:abc"));
    EXPECT_FALSE(world.has_event("asr-final:Abc."));
    s.on_done(std::string("Abc."));
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_event("history-updated"));
    EXPECT_FALSE(world.overlay_open());
}

TEST_F(DictationFlowTest, SecondPressWhileStartingIsIgnoredAndItsReleaseDoesNothing) {
    std::mutex cue_mutex;
    std::condition_variable cue_cv;
    bool cue_done = false;
    world.settings.sound_enabled = true;
    world.start_cue = [&] {
        std::unique_lock lock(cue_mutex);
        cue_cv.wait(lock, [&] { return cue_done; });
    };
    make_flow();
    bool accepted = false;
    const FakeWorld::ThreadNumbers press = world.threads_started_by(
        [&] { accepted = flow->accept_press("PTT press: start recording"); });
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(flow->accept_press("PTT press: start recording"));
    {
        std::lock_guard lock(cue_mutex);
        cue_done = true;
    }
    cue_cv.notify_all();
    ASSERT_TRUE(world.wait_returned(press));
    flow->on_ptt_release();
    flow->on_ptt_release(); // HOLD_ACTIVE already taken: nothing
    session().on_done(std::string("x"));
    ASSERT_TRUE(world.wait_event("history-updated"));
    world.join_all();
    EXPECT_EQ(world.sessions().size(), 1u);
    EXPECT_EQ(world.rows().size(), 1u);
    auto logs = world.logs();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "PTT press: start recording"), 1);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "PTT release: stop recording"), 1);
}

TEST_F(DictationFlowTest, ReleaseDuringTheStartCueWaitsForTheRecordingAndStopsIt) {
    world.settings.sound_enabled = true;
    world.start_cue = [] {
        std::this_thread::sleep_for(20ms);
    };
    DictationOptions options = FakeWorld::fast_options();
    options.release_poll_count = 400; // 2 s of polls against a 20 ms cue
    make_flow(options);
    flow->on_ptt_press();
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_log("Calling official API with model=official-asr..."));
    session().on_done(std::string("late but fine"));
    ASSERT_TRUE(world.wait_event("history-updated"));
    world.join_all();
    EXPECT_EQ(world.rows().size(), 1u);
    EXPECT_FALSE(world.has_log("PTT release: recording never started, discarding"));
}

TEST_F(DictationFlowTest, StartWhoseReleaseGaveUpBeginsNoRecording) {
    std::mutex cue_mutex;
    std::condition_variable cue_cv;
    bool gave_up = false;
    world.settings.sound_enabled = true;
    world.start_cue = [&] {
        std::unique_lock lock(cue_mutex);
        cue_cv.wait(lock, [&] { return gave_up; });
    };
    make_flow();
    const FakeWorld::ThreadNumbers press = world.threads_started_by([&] { flow->on_ptt_press(); });
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_log("PTT release: recording never started, discarding"));
    {
        std::lock_guard lock(cue_mutex);
        gave_up = true;
    }
    cue_cv.notify_all();
    ASSERT_TRUE(world.wait_returned(press));
    world.join_all();
    EXPECT_TRUE(world.sessions().empty());
    EXPECT_FALSE(world.recording());
    EXPECT_FALSE(world.has_event("escape on"));
    EXPECT_TRUE(world.main_shown());
    EXPECT_TRUE(world.has_log("Recording not started: its key was already released"));
}

TEST_F(DictationFlowTest, LateResultOfACancelledDictationNeverSatisfiesTheNext) {
    make_flow();
    press_and_record();
    StreamingRequest first = session(0);
    flow->spawn([f = flow] { f->cancel_recording(); });
    ASSERT_TRUE(world.wait_log("Cancelling recording..."));
    world.join_all();

    press_and_record();
    StreamingRequest second = session(1);
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_log("Waiting for streaming transcription to complete..."));
    // The cancelled dictation's session ends now: its text must not end the second one.
    first.on_done(std::string("first text"));
    ASSERT_TRUE(world.wait_log("Streaming result of an ended dictation dropped"));
    EXPECT_FALSE(world.has_event("history-updated"));
    second.on_done(std::string("second text"));
    ASSERT_TRUE(world.wait_event("history-updated"));
    world.join_all();
    ASSERT_EQ(world.rows().size(), 1u);
    EXPECT_EQ(world.rows()[0].text, "second text");
    EXPECT_FALSE(world.has_log("Transcription failed: Streaming session result missing"));
}

TEST_F(DictationFlowTest, ResultOfAFailedStopIsDropped) {
    world.stop_never_answers = true;
    make_flow();
    press_and_record();
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_log("Failed to stop recording: Timeout waiting for audio data"));
    world.join_all();
    session().on_done(std::string("orphan"));
    EXPECT_TRUE(world.has_log("Streaming result of an ended dictation dropped"));
    EXPECT_TRUE(late_results_dropped(world));
}

TEST_F(DictationFlowTest, SentencesOfOneDictationNeverClaimAnothersFallback) {
    world.defer_fallbacks = true;
    make_flow();
    press_and_record();
    session(0).on_done(std::string("only the fallback"));
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_event("history-updated"));
    // The next dictation starts and gets a sentence while the first one's fallback still
    // watches for sentences of its own.
    press_and_record();
    session(1).on_final("Second.");
    world.run_fallbacks();
    EXPECT_TRUE(world.has_event("fallback(type):only the fallback"));

    session(1).on_done(std::string("Second."));
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_until([&] {
        auto e = world.events();
        return std::count(e.begin(), e.end(), "history-updated") == 2;
    }));
    world.run_fallbacks();
    EXPECT_TRUE(world.has_event("fallback skipped(type):Second."));
}

// No microphone: the first press opens the overlay and gives up at once; pressed again
// while the first release still waits, the second dictation must get an overlay of its own
// and record, and the first release ends only its own dictation.
TEST_F(DictationFlowTest, FailedMicrophoneThenAQuickRePressRecordsTheSecondDictation) {
    world.set_mic_fails(true);
    DictationOptions options = FakeWorld::fast_options();
    // The first release waits 2 s for its recording, the second press comes at once.
    options.release_poll_interval = 20ms;
    options.release_poll_count = 100;
    make_flow(options);
    press_and_record();
    ASSERT_TRUE(world.overlay_open());
    ASSERT_FALSE(world.recording());
    flow->on_ptt_release();

    world.set_mic_fails(false);
    press_and_record();
    ASSERT_TRUE(world.recording());
    EXPECT_TRUE(world.has_log("Overlay of an earlier dictation closed"));
    EXPECT_EQ(world.count_log("Overlay window created"), 2);
    EXPECT_FALSE(world.has_log(
        "Failed to create overlay: a window with the label `overlay` already exists"));

    // The first release gives up on the first dictation only.
    ASSERT_TRUE(world.wait_log("PTT release: recording never started, discarding"));
    world.join_all();
    EXPECT_TRUE(world.recording());
    EXPECT_TRUE(world.overlay_open());
    EXPECT_TRUE(world.escape_registered());
    EXPECT_FALSE(world.main_shown());
    EXPECT_EQ(world.count_event("escape on"), 1);

    StreamingRequest second = session(1);
    second.on_interim("live");
    EXPECT_TRUE(world.has_event("asr-interim:live"));
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_log("Waiting for streaming transcription to complete..."));
    second.on_done(std::string("second"));
    ASSERT_TRUE(world.wait_event("history-updated"));
    // The first session ends once its audio has closed; nothing waits for it any more.
    session(0).on_done(fail("Streaming ended without audio"));
    world.join_all();

    ASSERT_EQ(world.rows().size(), 1u);
    EXPECT_EQ(world.rows()[0].text, "second");
    EXPECT_TRUE(world.main_shown());
    EXPECT_EQ(world.count_event("show main"), 1);
    EXPECT_TRUE(world.has_log("Streaming result of an ended dictation dropped"));
    EXPECT_TRUE(late_results_dropped(world));
}

// The recorder's flag belongs to no dictation: the next start's capture sets it while that
// start still reads its token, and the release of a dictation whose microphone failed must
// not take that recording for its own. The second start waits in its token read until the
// first release has decided, so the release's polls all fall inside that window.
TEST_F(DictationFlowTest, AReleaseThatGivesUpLeavesTheNextStartsRecordingAlone) {
    world.set_mic_fails(true);
    world.token_read = [&] {
        if (world.sessions().size() == 1) {
            world.wait_until([&] {
                return world.has_log("PTT release: recording never started, discarding") ||
                       world.has_event("transcribing");
            });
        }
    };
    make_flow();
    press_and_record();
    flow->on_ptt_release();
    world.set_mic_fails(false);
    press_and_record();

    EXPECT_TRUE(world.has_log("PTT release: recording never started, discarding"));
    EXPECT_FALSE(world.has_event("transcribing"));
    EXPECT_TRUE(world.recording());
    EXPECT_TRUE(world.escape_registered());
    // Ends the first session either way, so no end task of it is left waiting.
    session(0).on_done(fail("Streaming ended without audio"));

    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_log("Waiting for streaming transcription to complete..."));
    session(1).on_done(std::string("second"));
    ASSERT_TRUE(world.wait_event("history-updated"));
    world.join_all();
    ASSERT_EQ(world.rows().size(), 1u);
    EXPECT_EQ(world.rows()[0].text, "second");
    EXPECT_EQ(world.count_event("transcribing"), 1);
    EXPECT_TRUE(world.main_shown());
}

// A dictation pressed while the previous one still finishes: it takes the overlay (the
// earlier one's page shows the transcribing dots and never comes back to the meter), the
// earlier one's late sentences are typed but not shown in it, and whichever ends first,
// the overlay closes with the second and the main window comes back with the last.
TEST_F(DictationFlowTest, OverlappingDictationsEndInEitherOrder) {
    for (const bool first_ends_first : {true, false}) {
        SCOPED_TRACE(first_ends_first ? "first ends first" : "second ends first");
        FakeWorld w;
        auto f = DictationFlow::create(w.ports(), FakeWorld::fast_options());
        auto press = [&] {
            ASSERT_TRUE(w.press_handled([&] { f->on_ptt_press(); }));
        };
        auto updates = [&] {
            return w.count_event("history-updated");
        };

        press();
        StreamingRequest first = w.sessions().at(0);
        f->on_ptt_release();
        ASSERT_TRUE(w.wait_log("Waiting for streaming transcription to complete..."));

        press();
        ASSERT_TRUE(w.recording());
        ASSERT_TRUE(w.overlay_open());
        StreamingRequest second = w.sessions().at(1);
        first.on_final("Late.");
        EXPECT_TRUE(w.has_event("sentence(type):Late."));
        EXPECT_FALSE(w.has_event("asr-final:Late."));
        second.on_interim("two");
        EXPECT_TRUE(w.has_event("asr-interim:two"));

        auto end_first = [&] {
            first.on_done(std::string("first"));
        };
        auto end_second = [&] {
            f->on_ptt_release();
            ASSERT_TRUE(w.wait_until([&] {
                return w.count_log("Waiting for streaming transcription to complete...") == 2;
            }));
            second.on_done(std::string("second"));
        };
        // The end task of the dictation still running waits for its result: state is
        // awaited here, threads are joined only once both have ended.
        if (first_ends_first) {
            end_first();
            ASSERT_TRUE(w.wait_until([&] { return updates() == 1; }));
            EXPECT_TRUE(w.overlay_open()) << "the first dictation closed the second one's overlay";
            EXPECT_FALSE(w.main_shown());
            end_second();
        } else {
            end_second();
            ASSERT_TRUE(w.wait_until([&] { return updates() == 1; }));
            EXPECT_FALSE(w.overlay_open());
            EXPECT_FALSE(w.main_shown()) << "the first dictation still runs";
            end_first();
        }
        ASSERT_TRUE(w.wait_until([&] { return updates() == 2; }));
        w.join_all();

        EXPECT_FALSE(w.overlay_open());
        EXPECT_TRUE(w.main_shown());
        // The second press found the window hidden by the first, whose visibility stands.
        EXPECT_EQ(w.count_event("show main"), 1) << "taken from the press that hid the window";
        EXPECT_FALSE(w.escape_registered());
        EXPECT_EQ(w.rows().size(), 2u);
        EXPECT_TRUE(late_results_dropped(w));
        EXPECT_FALSE(w.has_log("Transcription failed: Streaming session result missing"));
        expect_idle(w, *f);
    }
}

// The push-to-talk key and the dictation shortcut held together: the second press is
// accepted but starts nothing (the recorder runs), and the one release that comes stops
// the recording of the first.
// The press that takes over the hold ends silently: no "never started" warning from it.
TEST_F(DictationFlowTest, PushToTalkAndShortcutHeldTogetherEndWithTheOneRelease) {
    for (const ReleaseSource first : {ReleaseSource::PushToTalk, ReleaseSource::Shortcut}) {
        const bool ptt_first = first == ReleaseSource::PushToTalk;
        SCOPED_TRACE(ptt_first ? "push-to-talk key released first" : "shortcut released first");
        FakeWorld w;
        auto f = DictationFlow::create(w.ports(), FakeWorld::fast_options());
        ASSERT_TRUE(w.press_handled([&] { f->on_ptt_press(); }));
        ASSERT_TRUE(w.recording());
        ASSERT_TRUE(w.press_handled(
            [&] { EXPECT_TRUE(f->accept_press("Shortcut pressed: start recording")); }));
        EXPECT_EQ(w.sessions().size(), 1u);
        const auto release = [&](ReleaseSource source) {
            if (source == ReleaseSource::PushToTalk) {
                f->on_ptt_release();
            } else {
                f->accept_release("Shortcut released: stop recording", ReleaseSource::Shortcut);
            }
        };
        release(first);
        ASSERT_TRUE(w.wait_log("Calling official API with model=official-asr..."));
        w.sessions().at(0).on_done(std::string("both keys"));
        ASSERT_TRUE(w.wait_event("history-updated"));
        release(ptt_first ? ReleaseSource::Shortcut : ReleaseSource::PushToTalk);
        w.join_all();
        ASSERT_EQ(w.rows().size(), 1u);
        EXPECT_EQ(w.rows()[0].text, "both keys");
        EXPECT_EQ(w.count_log("PTT release: stop recording") +
                      w.count_log("Shortcut released: stop recording"),
                  1);
        EXPECT_FALSE(w.has_log("PTT release: recording never started, discarding"));
        EXPECT_FALSE(w.has_log("Shortcut release: recording never started, discarding"));
        EXPECT_EQ(w.count_event("transcribing"), 1);
        EXPECT_TRUE(w.main_shown());
        EXPECT_FALSE(w.overlay_open());
        EXPECT_FALSE(w.escape_registered());
        EXPECT_TRUE(late_results_dropped(w));
    }
}

// A main window that the user brings back while a dictation runs is hidden by the next
// dictation and comes back after the last one; one hidden before both stays hidden.
TEST_F(DictationFlowTest, MainWindowComesBackAfterTheLastDictationThatHidIt) {
    for (const bool shown_meanwhile : {true, false}) {
        SCOPED_TRACE(shown_meanwhile ? "shown meanwhile" : "hidden throughout");
        FakeWorld w;
        w.main_window(false);
        auto f = DictationFlow::create(w.ports(), FakeWorld::fast_options());
        ASSERT_TRUE(w.press_handled([&] { f->on_ptt_press(); }));
        f->on_ptt_release();
        ASSERT_TRUE(w.wait_log("Waiting for streaming transcription to complete..."));
        if (shown_meanwhile) {
            w.main_window(true); // the tray's History entry
        }
        ASSERT_TRUE(w.press_handled([&] { f->on_ptt_press(); }));
        EXPECT_FALSE(w.main_shown());
        w.sessions().at(0).on_done(std::string("one"));
        f->on_ptt_release();
        ASSERT_TRUE(w.wait_until([&] {
            return w.count_log("Waiting for streaming transcription to complete...") == 2;
        }));
        w.sessions().at(1).on_done(std::string("two"));
        ASSERT_TRUE(w.wait_until([&] { return w.count_event("history-updated") == 2; }));
        w.join_all();
        EXPECT_EQ(w.main_shown(), shown_meanwhile);
        EXPECT_EQ(w.count_event("show main"), shown_meanwhile ? 1 : 0);
        expect_idle(w, *f);
    }
}

TEST_F(DictationFlowTest, EscapeWithoutRecordingDoesNothing) {
    world.mic_fails = true;
    make_flow();
    press_and_record();
    flow->spawn([f = flow] { f->cancel_recording(); });
    world.join_all();
    EXPECT_FALSE(world.has_log("Cancelling recording..."));
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_log("PTT release: recording never started, discarding"));
}

TEST_F(DictationFlowTest, StopCuePlaysOnItsOwnThreadWhenSoundsAreOn) {
    world.settings.sound_enabled = true;
    make_flow();
    press_and_record();
    session().on_done(std::string("x"));
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_event("history-updated"));
    ASSERT_TRUE(world.wait_event("stop cue"));
}

struct PlaceCase {
    const char* name;
    platform::MonitorQuery monitor;
    std::optional<double> rx, ry;
    OverlayPlace expected;
};

TEST(OverlayPlaceTest, PlacesTheOverlayFromTheMonitorAndTheStoredFractions) {
    using platform::fake_monitor_query;
    using platform::MonitorBounds;
    const std::vector<PlaceCase> cases = {
        {"no monitor information", fake_monitor_query(std::nullopt), {}, {}, {800, 952}},
        {"1920x1080", fake_monitor_query(MonitorBounds{0, 0, 1920, 1080}), {}, {}, {800, 952}},
        {"2560x1440 at 1.25 (2048x1152 logical)",
         fake_monitor_query(MonitorBounds{0, 0, 2048, 1152}),
         {},
         {},
         {864, 1024}},
        {"rx alone", fake_monitor_query(MonitorBounds{0, 0, 1920, 1080}), 0.1, {}, {800, 952}},
        {"both fractions",
         fake_monitor_query(MonitorBounds{0, 0, 1920, 1080}),
         0.5,
         0.25,
         {960, 270}},
        {"offset monitor, unclamped",
         fake_monitor_query(MonitorBounds{100, 50, 400, 300}),
         1.0,
         1.0,
         {500, 350}},
        {"no query at all", nullptr, {}, {}, {800, 952}},
    };
    for (const auto& c : cases) {
        AppSettings settings = AppSettings::defaults();
        settings.overlay_rx = c.rx;
        settings.overlay_ry = c.ry;
        EXPECT_EQ(overlay_place(primary_monitor_bounds(c.monitor), settings), c.expected) << c.name;
    }
}

} // namespace
} // namespace quorvel::test
