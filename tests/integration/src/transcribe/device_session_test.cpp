// The on-device sessions with the real engine, Debian's US English model and the recordings
// of pocketsphinx-testdata, the audio coming through the PCM channel as the recorder sends
// it. One cache serves the whole program, so the model loads once.
#include "src/dictation/wav_writer.h"
#include "src/transcribe/device_session.h"
#include "src/transcribe/recognizer_cache.h"
#include "tests/support/recognizer/speech_clips.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace quorvel {
namespace {

using test::SpeechClip;

constexpr std::size_t CHUNK_SAMPLES = 1600; // 100 ms, about what the recorder sends

const SpeechClip& five_five() {
    static const SpeechClip clip = [] {
        for (auto& card : test::cards_clips()) {
            if (card.transcript == "five five") {
                return card;
            }
        }
        return SpeechClip{};
    }();
    return clip;
}

PcmChunk bytes_of(std::span<const std::int16_t> samples) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
    return PcmChunk(bytes, bytes + samples.size() * 2);
}

// What the session's callbacks saw, in order, and when.
struct Heard {
    void final_text(const std::string& text) {
        std::lock_guard lock(mutex);
        finals.push_back(text);
        final_times.push_back(std::chrono::steady_clock::now());
    }
    // The session's own clock, read where it decides whether a partial is due: the time a
    // partial arrives here comes later by however long the decoder took to give it.
    std::chrono::steady_clock::time_point session_now() {
        std::lock_guard lock(mutex);
        last_session_now = std::chrono::steady_clock::now();
        return last_session_now;
    }
    void interim_text(const std::string& text) {
        std::lock_guard lock(mutex);
        interims.push_back(text);
        interim_times.push_back(last_session_now);
    }
    std::mutex mutex;
    std::vector<std::string> finals;
    std::vector<std::chrono::steady_clock::time_point> final_times;
    std::vector<std::string> interims;
    // When the session decided to give each partial.
    std::vector<std::chrono::steady_clock::time_point> interim_times;
    std::chrono::steady_clock::time_point last_session_now;
};

class DeviceSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_cache =
            RecognizerCache::create(platform::pocketsphinx_en_us(), {.run_after = [](auto, auto) {
                                    }});
    }
    static void TearDownTestSuite() { s_cache.reset(); }

    void SetUp() override {
        ASSERT_FALSE(test::goforward_clip().samples.empty()) << "pocketsphinx-testdata";
        ASSERT_FALSE(five_five().samples.empty()) << "pocketsphinx-testdata";
    }

    // The samples sent in chunks of 100 ms, each when its audio would have been spoken,
    // while the session decodes on this thread; the send time of each part's first chunk.
    Result<std::string>
    decode_in_real_time(const std::vector<std::vector<std::int16_t>>& parts, Heard& heard,
                        std::vector<std::chrono::steady_clock::time_point>& part_starts) {
        auto [tx, rx] = make_pcm_channel();
        part_starts.resize(parts.size());
        std::thread microphone([&, tx = std::move(tx)]() mutable {
            auto due = std::chrono::steady_clock::now();
            for (std::size_t part = 0; part < parts.size(); ++part) {
                part_starts[part] = std::chrono::steady_clock::now();
                const std::span<const std::int16_t> samples(parts[part]);
                for (std::size_t at = 0; at < samples.size(); at += CHUNK_SAMPLES) {
                    const auto count = std::min(CHUNK_SAMPLES, samples.size() - at);
                    due += std::chrono::microseconds(count * 1'000'000 / 16000);
                    std::this_thread::sleep_until(due);
                    (void)tx.send_blocking(bytes_of(samples.subspan(at, count)));
                }
            }
        });
        DeviceSessionOptions options;
        options.now = [&heard] {
            return heard.session_now();
        };
        auto text = recognize_device_stream(
            *s_cache, rx, std::string("en-us"),
            [&](const std::string& text) { heard.final_text(text); },
            [&](const std::string& text) { heard.interim_text(text); }, {}, options);
        microphone.join();
        return text;
    }

    static inline std::shared_ptr<RecognizerCache> s_cache;
};

TEST_F(DeviceSessionTest, SpeechFedAsItIsSpokenGivesItsWordsAndPartialsOnTheWay) {
    Heard heard;
    std::vector<std::chrono::steady_clock::time_point> starts;
    auto text = decode_in_real_time({test::goforward_clip().samples}, heard, starts);

    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "Go forward ten meters.");
    EXPECT_EQ(heard.finals, std::vector<std::string>{"Go forward ten meters."});
    // The partial text came while the audio did, changed each time and at most every 100 ms.
    ASSERT_FALSE(heard.interims.empty());
    for (std::size_t i = 1; i < heard.interims.size(); ++i) {
        EXPECT_NE(heard.interims[i], heard.interims[i - 1]);
        EXPECT_GE(heard.interim_times[i] - heard.interim_times[i - 1], 100ms);
    }
    EXPECT_LT(heard.interim_times.front(), heard.final_times.front());
}

TEST_F(DeviceSessionTest, APauseEndsTheFirstSentenceWhileTheSecondIsStillBeingSpoken) {
    Heard heard;
    std::vector<std::chrono::steady_clock::time_point> starts;
    auto text = decode_in_real_time(
        {test::goforward_clip().samples, test::silence(1000), five_five().samples}, heard, starts);

    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "Go forward ten meters. Five five.");
    ASSERT_EQ(heard.finals, (std::vector<std::string>{"Go forward ten meters.", " Five five."}));
    // The first sentence was out before the second one's audio began.
    EXPECT_LT(heard.final_times[0], starts[2]);
}

TEST_F(DeviceSessionTest, AStoredRecordingIsRecognisedWhole) {
    std::vector<float> samples;
    for (const auto sample :
         test::joined({test::goforward_clip().samples, test::silence(1000), five_five().samples})) {
        samples.push_back(static_cast<float>(sample) / 32768.0f);
    }
    auto wav = encode_wav_16bit(samples, 16000);
    ASSERT_TRUE(wav) << wav.error().text();

    auto text = transcribe_recording_device(*wav, std::nullopt, *s_cache, DeviceSessionOptions{});

    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "Go forward ten meters. Five five.");
}

} // namespace
} // namespace quorvel
