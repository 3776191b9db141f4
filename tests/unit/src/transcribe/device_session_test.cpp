#include "platform/recognizer/recognizer_fake.h"
#include "platform/runtime/block_on.h"
#include "src/transcribe/device_session.h"
#include "src/transcribe/recognition_choice.h"
#include "tests/support/common/log_capture.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using platform::FakeRecognizerEngine;
using platform::FakeRecognizerScript;

constexpr std::size_t CHUNK_SAMPLES = 320; // 20 ms, the recorder's pace

// Audio as the fake hears it: loud samples are speech, zeros a pause.
struct Audio {
    std::vector<std::int16_t> samples;
    Audio& speech(std::chrono::milliseconds length) { return add(length, 5000); }
    Audio& pause(std::chrono::milliseconds length) { return add(length, 0); }
    Audio& add(std::chrono::milliseconds length, std::int16_t level) {
        samples.insert(samples.end(), static_cast<std::size_t>(length.count()) * 16, level);
        return *this;
    }
    std::vector<std::uint8_t> pcm() const {
        std::vector<std::uint8_t> bytes;
        for (const std::int16_t s : samples) {
            bytes.push_back(static_cast<std::uint8_t>(s & 0xff));
            bytes.push_back(static_cast<std::uint8_t>((s >> 8) & 0xff));
        }
        return bytes;
    }
    // The recorder's channel with all of it queued in 20 ms chunks, and closed.
    PcmReceiver queued() const {
        auto [tx, rx] = make_pcm_channel();
        const std::vector<std::uint8_t> bytes = pcm();
        for (std::size_t at = 0; at < bytes.size(); at += CHUNK_SAMPLES * 2) {
            const std::size_t end = std::min(bytes.size(), at + CHUNK_SAMPLES * 2);
            PcmChunk chunk(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(end));
            EXPECT_TRUE(tx.try_send(chunk));
        }
        return std::move(rx);
    }
};

struct Session {
    std::vector<std::string> finals;
    std::vector<std::string> interims;
    TranscriptCallback on_final = [this](std::string text) {
        finals.push_back(std::move(text));
    };
    TranscriptCallback on_interim = [this](std::string text) {
        interims.push_back(std::move(text));
    };
};

class DeviceSessionTest : public ::testing::Test {
protected:
    void use(FakeRecognizerScript script) {
        engine = FakeRecognizerEngine::create(std::move(script));
        cache = RecognizerCache::create(engine->model("fake-model"), {});
    }

    Result<std::string> recognize(const Audio& audio, Session& session,
                                  std::optional<std::string> language = std::nullopt,
                                  std::stop_token stop = {}) {
        PcmReceiver rx = audio.queued();
        return recognize_device_stream(*cache, rx, language, session.on_final, session.on_interim,
                                       stop, options);
    }

    std::shared_ptr<FakeRecognizerEngine> engine;
    std::shared_ptr<RecognizerCache> cache;
    DeviceSessionOptions options;
    test::LogCapture logs;
};

TEST_F(DeviceSessionTest, EachPauseEndsASentenceThatIsTypedAtOnce) {
    use({.sentences = {"go forward ten meters", "i turn left"}});
    Session session;
    auto text = recognize(Audio().speech(1s).pause(800ms).speech(700ms).pause(100ms), session);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "Go forward ten meters. I turn left.");
    EXPECT_EQ(session.finals,
              (std::vector<std::string>{"Go forward ten meters.", " I turn left."}));
    EXPECT_EQ(engine->load_calls(), 1);
}

TEST_F(DeviceSessionTest, SilenceGivesTheEmptyTextAndNoCallback) {
    use({.sentences = {"never said"}});
    Session session;
    auto text = recognize(Audio().pause(2s), session);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "");
    EXPECT_TRUE(session.finals.empty());
    EXPECT_TRUE(session.interims.empty());
}

// Continuous speech is cut into sentences of at most the longest length.
TEST_F(DeviceSessionTest, SpeechWithoutAPauseIsCutAtTheLongestSentence) {
    use({.sentences = {"one two", "three four", "five six"}});
    options.longest_sentence = 1s;
    Session session;
    auto text = recognize(Audio().speech(2500ms), session);
    ASSERT_TRUE(text);
    EXPECT_EQ(session.finals, (std::vector<std::string>{"One two.", " Three four.", " Five six."}));
}

// The partial text reaches the overlay only when it changed, and at most once an interval.
TEST_F(DeviceSessionTest, PartialsAreThrottledAndOnlyChangesAreReported) {
    struct Case {
        const char* name;
        std::chrono::milliseconds clock_step; // per partial asked for
        std::vector<std::string> interims;
    };
    const std::vector<Case> cases = {
        {"a clock at the audio's pace",
         20ms,
         {"One", "One two", "One two three", "One two three four", "One two three four five",
          "One two three four five six"}},
        {"a clock that stands still", 0ms, {"One"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use({.sentences = {"one two three four five six"}});
        auto clock = std::chrono::steady_clock::time_point{};
        options.now = [&] {
            return clock += c.clock_step;
        };
        Session session;
        ASSERT_TRUE(recognize(Audio().speech(1s), session));
        EXPECT_EQ(session.interims, c.interims);
        EXPECT_EQ(session.finals, (std::vector<std::string>{"One two three four five six."}));
    }
}

TEST_F(DeviceSessionTest, AFailedLoadEndsTheSessionAndTheNextOneTriesAgain) {
    use({.sentences = {"hello"},
         .load_error = Error("On-device recognition needs the package pocketsphinx-en-us",
                             "cannot read /usr/share/x/en-us.lm.bin: No such file or directory")});
    Session first;
    auto failed = recognize(Audio().speech(300ms), first);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "On-device recognition needs the package pocketsphinx-en-us");
    EXPECT_FALSE(failed.error().cause);
    EXPECT_TRUE(logs.mentions("/usr/share/x/en-us.lm.bin"));
    EXPECT_EQ(cache->loaded(), 0u);

    engine->set_load_error(std::nullopt);
    Session second;
    auto text = recognize(Audio().speech(300ms), second);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "Hello.");
    EXPECT_EQ(engine->load_calls(), 2);
}

// Escape: decoding ends at the next chunk, with no text after it.
TEST_F(DeviceSessionTest, AStopEndsDecodingAtOnce) {
    use({.sentences = {"first", "second"}});
    std::stop_source escape;
    Session session;
    session.on_interim = [&](std::string) {
        escape.request_stop();
    };
    const Audio audio = Audio().speech(1s).pause(800ms).speech(1s);
    auto text = recognize(audio, session, std::nullopt, escape.get_token());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, RECORDING_CANCELLED_TEXT);
    EXPECT_TRUE(session.finals.empty());
    EXPECT_EQ(engine->samples_fed(), CHUNK_SAMPLES);
    EXPECT_LT(engine->samples_fed(), audio.samples.size());
}

TEST_F(DeviceSessionTest, ALanguageTheModelLacksReadsNoAudio) {
    use({.sentences = {"hello"}});
    Session session;
    auto text = recognize(Audio().speech(300ms), session, "de-de");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, ENGLISH_ONLY_TEXT);
    EXPECT_EQ(engine->load_calls(), 0);
    EXPECT_TRUE(recognize(Audio().speech(300ms), session, "en-us"));
}

// The streaming session as a task of the run time, with the model loading slowly while
// the audio waits in the channel.
TEST_F(DeviceSessionTest, AsATaskItWaitsForTheModelWithoutLosingAudio) {
    use({.sentences = {"all of it"}, .load_delay = 200ms});
    platform::Runtime runtime;
    Session session;
    const Audio audio = Audio().speech(500ms).pause(100ms);
    auto text = platform::block_on(runtime, run_device_asr(runtime, cache, audio.queued(),
                                                           std::nullopt, session.on_final,
                                                           session.on_interim, {}, options));
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "All of it.");
    EXPECT_EQ(engine->samples_fed(), audio.samples.size());
}

TEST_F(DeviceSessionTest, AStoredRecordingIsRecognisedWhole) {
    use({.sentences = {"go forward", "stop"}});
    const std::vector<std::uint8_t> pcm = Audio().speech(1s).pause(1s).speech(500ms).pcm();
    std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0,    0,    0,   0,   'W', 'A',
                                     'V', 'E', 'f', 'm', 't',  ' ',  16,  0,   0,   0,
                                     1,   0,   1,   0,   0x80, 0x3e, 0,   0,   0,   0x7d,
                                     0,   0,   2,   0,   16,   0,    'd', 'a', 't', 'a'};
    for (int i = 0; i < 4; ++i) {
        wav.push_back(static_cast<std::uint8_t>(pcm.size() >> (8 * i)));
    }
    wav.insert(wav.end(), pcm.begin(), pcm.end());
    auto text = transcribe_recording_device(wav, std::nullopt, *cache, options);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "Go forward. Stop.");

    auto broken = transcribe_recording_device(std::vector<std::uint8_t>{1, 2, 3}, std::nullopt,
                                              *cache, options);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "WAV data too short");
}

// ---- the cache of loaded recognisers ----

class RecognizerCacheTest : public ::testing::Test {
protected:
    RecognizerCacheTest() {
        RecognizerCacheOptions options;
        options.idle_limit = 10min;
        options.now = [this] {
            return now;
        };
        options.run_after = [this](std::chrono::milliseconds delay, std::function<void()> job) {
            EXPECT_EQ(delay, 10min);
            jobs.push_back({now + delay, std::move(job)});
        };
        cache = RecognizerCache::create(engine->model("fake-model"), options);
    }
    // The timer: runs the jobs whose time has come.
    void run_jobs() {
        std::vector<std::function<void()>> due;
        std::erase_if(jobs, [&](auto& job) {
            if (job.first > now) {
                return false;
            }
            due.push_back(std::move(job.second));
            return true;
        });
        for (auto& job : due) {
            job();
        }
    }

    std::shared_ptr<FakeRecognizerEngine> engine = FakeRecognizerEngine::create({});
    std::chrono::steady_clock::time_point now{};
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> jobs;
    std::shared_ptr<RecognizerCache> cache;
};

TEST_F(RecognizerCacheTest, OneModelServesOneSessionAfterAnotherAndASecondIsLoadedForOverlap) {
    { auto lease = cache->acquire(); }
    { auto lease = cache->acquire(); }
    EXPECT_EQ(engine->load_calls(), 1);
    {
        auto dictation = cache->acquire();
        auto retry = cache->acquire();
        ASSERT_TRUE(dictation && retry);
        EXPECT_EQ(cache->loaded(), 2u);
    }
    EXPECT_EQ(engine->load_calls(), 2);
    EXPECT_EQ(engine->live_recognizers(), 2);
}

TEST_F(RecognizerCacheTest, AModelUnusedForTheIdleLimitIsReleased) {
    { auto lease = cache->acquire(); }
    now += 9min;
    { auto lease = cache->acquire(); } // used again: its time starts anew
    now += 2min;
    run_jobs(); // the first job is due, the model is not
    EXPECT_EQ(cache->loaded(), 1u);
    now += 8min;
    run_jobs();
    EXPECT_EQ(cache->loaded(), 0u);
    EXPECT_EQ(engine->live_recognizers(), 0);

    // A model in use is never released.
    auto lease = cache->acquire();
    now += 1h;
    run_jobs();
    EXPECT_EQ(engine->live_recognizers(), 1);
}

} // namespace
} // namespace quorvel
