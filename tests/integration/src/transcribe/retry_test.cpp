#include "platform/recognizer/recognizer_fake.h"
#include "platform/secret_store/secret_store_fake.h"
#include "shell/internal.h"
#include "shell/single_instance.h"
#include "src/transcribe/asr_stream.h"
#include "src/transcribe/endpoints.h"
#include "src/transcribe/recognition_choice.h"
#include "src/transcribe/recording.h"
#include "src/transcribe/retry.h"
#include "src/ui/commands/command_pool.h"
#include "tests/integration/src/transcribe/service_fixture.h"
#include "tests/support/common/temp_home.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>

namespace quorvel::test {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

std::vector<std::uint8_t> wav_16k(std::size_t pcm_bytes) {
    std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0,    0,    0,   0,   'W', 'A',
                                     'V', 'E', 'f', 'm', 't',  ' ',  16,  0,   0,   0,
                                     1,   0,   1,   0,   0x80, 0x3e, 0,   0,   0,   0x7d,
                                     0,   0,   2,   0,   16,   0,    'd', 'a', 't', 'a'};
    for (int i = 0; i < 4; ++i) {
        wav.push_back(static_cast<std::uint8_t>(pcm_bytes >> (8 * i)));
    }
    auto pcm = pattern(pcm_bytes, 1);
    wav.insert(wav.end(), pcm.begin(), pcm.end());
    return wav;
}

// What the retry did to the outside world.
struct Effects {
    std::mutex mutex;
    std::vector<std::string> calls; // guarded by mutex

    RetryEffects make() {
        auto add = [this](std::string call) {
            std::lock_guard lock(mutex);
            calls.push_back(std::move(call));
        };
        RetryEffects e;
        e.emit = [add](std::string_view name, const nlohmann::json& payload) {
            add("emit " + std::string(name) + " " + payload.dump());
        };
        e.type_text = [add](const std::string& text) -> Status {
            add("type " + text);
            return fail("typing refused"); // failures of the output change nothing
        };
        e.simulate_paste = [add](const std::string&) -> Status {
            add("paste");
            return {};
        };
        e.write_clipboard = [add](const std::string& text) -> Status {
            add("clipboard " + text);
            return {};
        };
        return e;
    }
    std::vector<std::string> list() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class RetryTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        m_temp = std::make_unique<test::TempDir>("quorvel-retry");
        m_dir = m_temp->path();
        auto opened = HistoryManager::open(m_dir, [] { return std::int64_t{1000}; });
        ASSERT_TRUE(opened) << opened.error().text();
        history = *opened;
    }
    void TearDown() override {
        history.reset();
        m_temp.reset();
        ServiceTest::TearDown();
    }

    std::int64_t add_row(std::optional<std::string> audio) {
        auto row = history->add("old text", "official-asr", 1234, std::move(audio));
        EXPECT_TRUE(row);
        return row ? row->id : -1;
    }
    std::string write_wav(const std::vector<std::uint8_t>& bytes) {
        const fs::path path = m_dir / "audio" / "rec.wav";
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    Result<std::string> retry(std::int64_t id,
                              platform::TokenSource token = platform::fixed_token_source(TOKEN)) {
        return spawn(run_retry_transcription(retry_deps(std::move(token)), history, id)).get();
    }

    RetryDependencies
    retry_deps(platform::TokenSource token = platform::fixed_token_source(TOKEN)) {
        RetryDependencies deps;
        deps.effects = effects.make();
        deps.token_source = std::move(token);
        deps.options = options();
        deps.device = RecognizerCache::create(device_engine->model("fake-model"), {});
        if (idle_limit) {
            deps.options.recording_idle_limit = *idle_limit;
        }
        deps.options.load_settings = [this] {
            std::lock_guard lock(m_settings_mutex);
            ++m_loads;
            AppSettings s = settings;
            // The second read (after the transcription) sees a changed output mode.
            if (m_loads > 1 && m_flip_typing) {
                s.direct_typing = !s.direct_typing;
            }
            return s;
        };
        return deps;
    }

    std::shared_ptr<HistoryManager> history;
    Effects effects;
    std::shared_ptr<platform::FakeRecognizerEngine> device_engine =
        platform::FakeRecognizerEngine::create({.sentences = {"go forward ten meters"}});
    bool m_flip_typing = false;
    std::optional<std::chrono::milliseconds> idle_limit;

private:
    std::unique_ptr<test::TempDir> m_temp;
    fs::path m_dir;
    std::mutex m_settings_mutex;
    int m_loads = 0; // guarded by m_settings_mutex
};

const std::string COMPLETED = R"({"event":"TranscriptionCompleted"})";

TEST_F(RetryTest, AsrRetryUpdatesTheRowTypesTheTextAndAnnounces) {
    start_service(
        {Step::wait_text("StopTranscription"), Step::text("{}"),
         Step::text(
             R"({"event":"SentenceEnd","result":{"result":" New text ","sentence_id":"1"}})"),
         Step::text(COMPLETED)});
    settings.language = "auto";
    const auto id = add_row(write_wav(wav_16k(100)));
    auto text = retry(id);
    ASSERT_TRUE(text) << text.error().text() << logs.dump();
    EXPECT_EQ(*text, "New text");
    auto row = history->get(id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->text, "New text");
    EXPECT_EQ((*row)->model, "official-asr");
    EXPECT_EQ((*row)->duration_ms, 1234);
    EXPECT_THAT(effects.list(), ElementsAre("type New text", "emit history-updated null"));
    EXPECT_EQ(service->connections().at(0).target,
              std::string("/asr/ws?dt=") + TOKEN + "&platform=huoshan");
}

TEST_F(RetryTest, PolishRetryPastesWhenTypingIsTurnedOffMeanwhile) {
    start_service(
        {Step::wait_text("audio.commit"),
         Step::text(R"({"type":"transcription.final","transcription":{"text":"raw one"}})"),
         Step::text(R"({"type":"session.completed"})")});
    settings.polish_mode = true;
    settings.language = "";
    m_flip_typing = true; // typing on at the start, off by the time of output
    const auto id = add_row(write_wav(wav_16k(10)));
    auto text = retry(id);
    ASSERT_TRUE(text) << logs.dump();
    EXPECT_EQ(*text, "raw one");
    auto row = history->get(id);
    EXPECT_EQ((*row)->model, "official-polish");
    EXPECT_THAT(effects.list(),
                ElementsAre("clipboard raw one", "paste", "emit history-updated null"));
    EXPECT_EQ(service->connections().at(0).target,
              std::string("/polish-service/api/v1/realtime?dt=") + TOKEN +
                  "&platform=huoshan&lang=");
    EXPECT_TRUE(logs.has(log::Level::Info, "Falling back to raw transcription"));
}

TEST_F(RetryTest, FailuresLeaveTheRowAndTheOutsideUntouched) {
    start_service(
        {Step::wait_text("StopTranscription"), Step::text(R"({"event":"Failed","msg":"nope"})")});
    const auto no_audio = add_row(std::nullopt);
    const auto missing = add_row((fs::temp_directory_path() / "quorvel-no-such.wav").string());
    const auto bad_wav = add_row(write_wav({1, 2, 3}));
    const auto held = platform::fixed_token_source(TOKEN);
    struct Case {
        std::int64_t id;
        platform::TokenSource token;
        std::string error;
    };
    const std::vector<Case> cases = {
        {987654, held, "Entry not found"},
        {no_audio, held, "No audio file for this entry"},
        {missing, held, "No such file or directory"},
        {bad_wav, platform::fixed_token_source(std::nullopt), "WAV data too short"},
        {bad_wav, platform::failing_token_source(Error("Secret Service lookup failed", "locked")),
         "Cannot read the access token: Secret Service lookup failed: locked"},
        {bad_wav, held, "WAV data too short"},
    };
    for (const auto& c : cases) {
        auto text = retry(c.id, c.token);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message, c.error);
        EXPECT_FALSE(text.error().cause.has_value());
    }
    EXPECT_TRUE(service->connections().empty());

    const auto good = add_row(write_wav(wav_16k(10)));
    auto failed = retry(good);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "ASR error: nope");
    for (auto id : {no_audio, missing, bad_wav, good}) {
        auto row = history->get(id);
        ASSERT_TRUE(row && *row);
        EXPECT_EQ((*row)->text, "old text");
    }
    EXPECT_TRUE(effects.list().empty());
}

// Without a token the recording is recognised on this computer: the row takes the model's
// name, and a recording in which nothing is recognised leaves the row as it was.
TEST_F(RetryTest, WithoutATokenTheRecordingIsRecognisedOnThisComputer) {
    start_service({});
    settings.polish_mode = true; // nothing is polished on this computer
    const auto speech = add_row(write_wav(wav_16k(32000)));
    auto text = retry(speech, platform::fixed_token_source(std::nullopt));
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "Go forward ten meters.");
    auto row = history->get(speech);
    EXPECT_EQ((*row)->text, "Go forward ten meters.");
    EXPECT_EQ((*row)->model, "fake-model");
    EXPECT_THAT(effects.list(),
                ElementsAre("type Go forward ten meters.", "emit history-updated null"));

    // The script has no sentence left: the decoder hears speech but recognises nothing.
    const auto nothing = add_row(write_wav(wav_16k(32000)));
    auto refused = retry(nothing, platform::fixed_token_source(std::nullopt));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, NOTHING_RECOGNISED_TEXT);
    EXPECT_EQ((*history->get(nothing))->text, "old text");

    settings.language = "de-de";
    auto english_only = retry(speech, platform::fixed_token_source(std::nullopt));
    ASSERT_FALSE(english_only);
    EXPECT_EQ(english_only.error().message, ENGLISH_ONLY_TEXT);
    EXPECT_TRUE(service->connections().empty());
}

// A service that sends a sentence and then nothing: the retry fails with the idle limit's
// error, and the half text it received neither replaces the row nor is typed.
TEST_F(RetryTest, ServiceFallingSilentKeepsTheOldText) {
    for (const bool polish : {false, true}) {
        SCOPED_TRACE(polish ? "polishing" : "speech recognition");
        start_service(polish ? std::vector<Step>{Step::wait_text("audio.commit"),
                                                 Step::text(R"({"type":"transcription.final",)"
                                                            R"("transcription":{"text":"half"}})")}
                             : std::vector<Step>{Step::wait_text("StopTranscription"),
                                                 Step::text("{}"),
                                                 Step::text(R"({"event":"SentenceEnd",)"
                                                            R"("result":{"result":"half"}})")});
        settings.polish_mode = polish;
        idle_limit = std::chrono::milliseconds(300);
        const auto id = add_row(write_wav(wav_16k(100)));
        auto text = retry(id);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message,
                  recording_idle_error(polish ? "Polish" : "ASR", *idle_limit));
        auto row = history->get(id);
        ASSERT_TRUE(row && *row);
        EXPECT_EQ((*row)->text, "old text");
        EXPECT_EQ((*row)->model, "official-asr");
        EXPECT_TRUE(effects.list().empty());
    }
}

// Retries run on threads of their own (the command pool) and block for as long as the
// service makes them wait. Two of them waiting at once for a service
// that never answers leave the run time (two workers, as in the program) to a dictation:
// its streaming session started meanwhile gets its interim and final text as usual.
TEST_F(RetryTest, RetriesWaitingOnASilentServiceLeaveTheRunTimeToADictation) {
    start_service({}); // takes the recordings and never answers
    std::vector<Step> dictation_script = {
        Step::wait_text("StartTranscription"),
        Step::text(R"({"event":"TranscriptionStarted"})"),
        Step::wait_binary(1),
        Step::text(R"({"event":"Changed","result":{"result":"Hel"}})"),
        Step::text(R"({"event":"SentenceEnd","result":{"result":"Hello.","sentence_id":"1"}})"),
        Step::wait_text("StopTranscription"),
        Step::text(COMPLETED),
    };
    auto speech = SpeechService::start({pki().server.cert, pki().server.key, dictation_script});
    ASSERT_TRUE(speech) << speech.error().text();

    const auto id = add_row(write_wav(wav_16k(100)));
    struct Answers {
        std::mutex mutex;
        std::vector<std::string> texts; // guarded by mutex
    };
    auto answers = std::make_shared<Answers>();
    const std::vector<CommandSpec> table = {
        {"retry_transcription",
         CommandRuns::OwnThread,
         {},
         [this, id](const CommandArgs&) -> Result<std::string> {
             RetryDependencies deps = retry_deps();
             deps.options.recording_first_reply_wait = std::chrono::seconds(60);
             auto text = run_retry_transcription_to_end(std::move(deps), history, id);
             if (!text) {
                 return std::unexpected(text.error());
             }
             return nlohmann::json(*text).dump();
         }}};
    const shell::App app = shell::AppAccess::make(std::make_shared<shell::AppShared>());
    const TaskSpawner spawner = command_pool_spawner();
    for (int i = 0; i < 2; ++i) {
        shell::CommandCall call{"retry_transcription", nlohmann::json::object(), false, "main",
                                shell::Responder([answers](bool, std::string text) {
                                    std::lock_guard lock(answers->mutex);
                                    answers->texts.push_back(std::move(text));
                                })};
        ASSERT_TRUE(dispatch_command(table, app, call, spawner));
    }
    const auto answered = [&] {
        std::lock_guard lock(answers->mutex);
        return answers->texts.size();
    };
    // Both have sent their whole recording and wait for the first reply.
    ASSERT_TRUE(service->wait_frames(0, 3));
    ASSERT_TRUE(service->wait_frames(1, 3));

    TranscribeOptions dictation = options();
    dictation.hosts = {(*speech)->ip_host(), (*speech)->ip_host()};
    auto [pcm_tx, pcm_rx] = make_pcm_channel();
    pcm_tx.send_blocking(pattern(3200, 1));
    auto result = spawn(run_streaming_asr(runtime, std::move(pcm_rx), TOKEN, std::nullopt,
                                          finals.callback(), interims.callback(), dictation));
    ASSERT_TRUE(finals.wait_for(1)) << logs.dump();
    EXPECT_EQ(interims.texts(), std::vector<std::string>{"Hel"});
    EXPECT_EQ(finals.texts(), std::vector<std::string>{"Hello."});
    pcm_tx.close();
    auto text = result.get();
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "Hello.");
    EXPECT_EQ(answered(), 0u) << "the retries were meant to still be waiting";

    // The silent service goes away: both retries end with an error and change nothing.
    service.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answered() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(answered(), 2u);
    auto row = history->get(id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->text, "old text");
}

} // namespace
} // namespace quorvel::test
