// The pocketsphinx backend with the real engine and Debian's US English model, on the
// recordings of pocketsphinx-testdata. One Recognizer serves the suite: it is loaded once,
// with standard error watched while it loads and decodes its first recording. The tests of
// several decoders load their own.
#include "platform/recognizer/recognizer.h"
#include "tests/integration/platform/recognizer/stderr_capture.h"
#include "tests/support/recognizer/session_decode.h"
#include "tests/support/recognizer/speech_clips.h"
#include "tests/support/recognizer/word_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <latch>
#include <regex>
#include <thread>

namespace quorvel::platform {
namespace {

using test::decode_as_session;
using test::SpeechClip;

constexpr double SECONDS_PER_CHUNK = 0.02;

// Words of lower-case letters and apostrophes, one space apart.
bool is_plain_words(const std::string& text) {
    static const std::regex words("[a-z']+( [a-z']+)*");
    return std::regex_match(text, words);
}

const SpeechClip& clip_named(const std::vector<SpeechClip>& clips, const std::string& name) {
    for (const auto& clip : clips) {
        if (clip.name == name) {
            return clip;
        }
    }
    static const SpeechClip none;
    return none;
}

class PocketsphinxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::StderrCapture engine_output;
        auto loaded = pocketsphinx_en_us().load();
        if (loaded) {
            s_recognizer = std::move(*loaded);
            s_goforward = decode_as_session(*s_recognizer, test::goforward_clip().samples);
        } else {
            s_load_error = loaded.error();
        }
        s_engine_output = engine_output.finish();
    }
    static void TearDownTestSuite() { s_recognizer.reset(); }

    void SetUp() override {
        ASSERT_TRUE(s_recognizer) << s_load_error.text();
        ASSERT_FALSE(test::goforward_clip().samples.empty()) << "pocketsphinx-testdata";
    }

    // The answers of feed() for each 20 ms of `samples`, in one utterance, and its text.
    static std::pair<std::vector<bool>, std::string>
    feed_in_chunks(const std::vector<std::int16_t>& samples) {
        std::vector<bool> answers;
        EXPECT_TRUE(s_recognizer->start_utterance());
        for (std::size_t at = 0; at < samples.size(); at += test::SESSION_CHUNK) {
            const std::size_t count = std::min(test::SESSION_CHUNK, samples.size() - at);
            auto speech = s_recognizer->feed(std::span(samples).subspan(at, count));
            EXPECT_TRUE(speech) << speech.error().text();
            answers.push_back(speech.value_or(false));
        }
        auto text = s_recognizer->end_utterance();
        EXPECT_TRUE(text) << text.error().text();
        return {answers, text.value_or("")};
    }

    static inline std::unique_ptr<Recognizer> s_recognizer;
    static inline Error s_load_error;
    static inline std::string s_engine_output;
    static inline Result<std::vector<std::string>> s_goforward;
};

TEST_F(PocketsphinxTest, TheEngineWritesNothingToStandardErrorWhileItLoadsAndDecodes) {
    ASSERT_TRUE(s_goforward) << s_goforward.error().text();
    EXPECT_EQ(s_engine_output, "");
}

TEST_F(PocketsphinxTest, GoForwardIsRecognisedWordForWord) {
    ASSERT_TRUE(s_goforward) << s_goforward.error().text();
    EXPECT_EQ(*s_goforward, std::vector<std::string>{"go forward ten meters"});
}

// The engine gets some of these words wrong (each version its own), so the bound is on
// their word error together: above what this version gives (29 %), far below what a
// broken decoding (wrong sample format, lost audio, fillers left in) gives.
constexpr double MOST_CARDS_WORD_ERROR = 0.45;

TEST_F(PocketsphinxTest, TheCardsAreRecognisedAsPlainWordsWithinTheirWordError) {
    const std::vector<SpeechClip> clips = test::cards_clips();
    ASSERT_EQ(clips.size(), 5u);
    test::WordErrors errors;
    for (const SpeechClip& clip : clips) {
        SCOPED_TRACE(clip.name);
        ASSERT_FALSE(clip.samples.empty());
        auto sentences = decode_as_session(*s_recognizer, clip.samples);
        ASSERT_TRUE(sentences) << sentences.error().text();
        ASSERT_FALSE(sentences->empty());
        for (const std::string& sentence : *sentences) {
            EXPECT_TRUE(is_plain_words(sentence)) << sentence;
        }
        const std::string text = test::joined_text(*sentences);
        errors += test::word_errors(clip.transcript, text);
        std::cout << clip.name << ": \"" << text << "\" for \"" << clip.transcript << "\"\n";
    }
    EXPECT_LE(errors.rate(), MOST_CARDS_WORD_ERROR)
        << errors.edits << " edits in " << errors.reference_words << " words";
}

// The 20 ms chunk where the recording's last sound is: the last one whose level is above a
// twentieth of its loudest chunk's (the recordings' quiet ends are well below it).
std::size_t last_loud_chunk(const std::vector<std::int16_t>& samples) {
    std::vector<double> levels;
    for (std::size_t at = 0; at < samples.size(); at += test::SESSION_CHUNK) {
        const std::size_t count = std::min(test::SESSION_CHUNK, samples.size() - at);
        double energy = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            energy += static_cast<double>(samples[i]) * samples[i];
        }
        levels.push_back(std::sqrt(energy / static_cast<double>(count)));
    }
    const double loudest = *std::max_element(levels.begin(), levels.end());
    std::size_t last = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] > loudest / 20) {
            last = i;
        }
    }
    return last;
}

// feed() is true from the first speech on and goes back to false once about half a second
// of silence follows the last sound (0.3 to 0.7 s on these recordings), to stay false
// through the second of silence appended to the recording.
TEST_F(PocketsphinxTest, SpeechIsHeardUntilHalfASecondOfSilenceFollowsIt) {
    const std::vector<SpeechClip> clips = {test::goforward_clip(),
                                           clip_named(test::cards_clips(), "002")};
    for (const SpeechClip& clip : clips) {
        SCOPED_TRACE(clip.name);
        ASSERT_FALSE(clip.samples.empty());
        const auto [answers, text] =
            feed_in_chunks(test::joined({clip.samples, test::silence(1000)}));
        const auto first_heard = std::find(answers.begin(), answers.end(), true);
        ASSERT_NE(first_heard, answers.end());
        const auto back_to_quiet = std::find(first_heard, answers.end(), false);
        ASSERT_NE(back_to_quiet, answers.end()) << "still speech after a second of silence";
        EXPECT_EQ(std::find(back_to_quiet, answers.end(), true), answers.end())
            << "speech again in the silence";
        const auto last_sound = static_cast<long>(last_loud_chunk(clip.samples));
        EXPECT_LT(first_heard - answers.begin(), last_sound);
        const double silence_heard =
            SECONDS_PER_CHUNK * static_cast<double>(back_to_quiet - answers.begin() - last_sound);
        EXPECT_GE(silence_heard, 0.2);
        EXPECT_LE(silence_heard, 1.0);
        EXPECT_TRUE(is_plain_words(text)) << text;
    }
}

TEST_F(PocketsphinxTest, APauseEndsTheFirstSentenceAndTheNextOneIsRecognisedOnItsOwn) {
    const SpeechClip second = clip_named(test::cards_clips(), "004");
    ASSERT_EQ(second.transcript, "five five");
    const auto recording =
        test::joined({test::goforward_clip().samples, test::silence(1000), second.samples});
    auto sentences = decode_as_session(*s_recognizer, recording);
    ASSERT_TRUE(sentences) << sentences.error().text();
    EXPECT_EQ(*sentences, (std::vector<std::string>{"go forward ten meters", "five five"}));
}

TEST_F(PocketsphinxTest, PartialTextGrowsWhileTheUtteranceGoesOn) {
    const std::vector<std::int16_t>& samples = test::goforward_clip().samples;
    ASSERT_TRUE(s_recognizer->start_utterance());
    EXPECT_EQ(s_recognizer->partial(), "");
    std::vector<std::string> partials;
    for (std::size_t at = 0; at < samples.size(); at += test::SESSION_CHUNK) {
        const std::size_t count = std::min(test::SESSION_CHUNK, samples.size() - at);
        ASSERT_TRUE(s_recognizer->feed(std::span(samples).subspan(at, count)));
        if (std::string partial = s_recognizer->partial(); !partial.empty()) {
            EXPECT_TRUE(is_plain_words(partial)) << partial;
            if (partials.empty() || partials.back() != partial) {
                partials.push_back(partial);
            }
        }
    }
    EXPECT_GE(partials.size(), 2u) << "one partial text only";
    ASSERT_FALSE(partials.empty());
    EXPECT_LT(test::split_words(partials.front()).size(), 4u) << partials.front();
    EXPECT_EQ(s_recognizer->end_utterance(), "go forward ten meters");
    EXPECT_EQ(s_recognizer->partial(), "");
}

TEST_F(PocketsphinxTest, StartingAgainDropsTheUtteranceThatRuns) {
    const std::vector<std::int16_t>& dropped = test::goforward_clip().samples;
    ASSERT_TRUE(s_recognizer->start_utterance());
    ASSERT_TRUE(s_recognizer->feed(std::span(dropped).first(dropped.size() / 2)));
    const SpeechClip kept = clip_named(test::cards_clips(), "004");
    auto sentences = decode_as_session(*s_recognizer, kept.samples);
    ASSERT_TRUE(sentences) << sentences.error().text();
    EXPECT_EQ(*sentences, std::vector<std::string>{"five five"});
}

TEST_F(PocketsphinxTest, AudioOutsideAnUtteranceIsRefused) {
    ASSERT_TRUE(s_recognizer->start_utterance());
    ASSERT_TRUE(s_recognizer->end_utterance());
    const std::vector<std::int16_t> samples = test::silence(20);
    auto fed = s_recognizer->feed(samples);
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error().message, "On-device recognition failed");
    auto ended = s_recognizer->end_utterance();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message, "On-device recognition failed");
    EXPECT_EQ(s_recognizer->partial(), "");
}

// The engine keeps nothing shared between decoders: each of two, loaded at once and
// decoding at once on two threads, gives what a new one alone gives for its recording (a
// new one: a decoder adapts to the audio it has heard, so the suite's own may differ).
TEST_F(PocketsphinxTest, TwoRecognizersDecodeTwoRecordingsAtOnceOnTwoThreads) {
    const std::vector<SpeechClip> clips = {test::goforward_clip(),
                                           clip_named(test::cards_clips(), "002")};
    auto decode = [&](const Result<std::unique_ptr<Recognizer>>& recognizer,
                      const SpeechClip& clip) -> Result<std::string> {
        if (!recognizer) {
            return std::unexpected(recognizer.error());
        }
        auto sentences = decode_as_session(**recognizer, clip.samples);
        if (!sentences) {
            return std::unexpected(sentences.error());
        }
        return test::joined_text(*sentences);
    };
    std::vector<Result<std::string>> alone;
    for (const SpeechClip& clip : clips) {
        alone.push_back(decode(pocketsphinx_en_us().load(), clip));
    }

    std::vector<Result<std::string>> together(clips.size());
    std::latch loaded(static_cast<std::ptrdiff_t>(clips.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        threads.emplace_back([&, i] {
            auto recognizer = pocketsphinx_en_us().load();
            loaded.arrive_and_wait();
            together[i] = decode(recognizer, clips[i]);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(alone[0], "go forward ten meters");
    for (std::size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(clips[i].name);
        ASSERT_TRUE(alone[i]) << alone[i].error().text();
        ASSERT_TRUE(together[i]) << together[i].error().text();
        EXPECT_NE(*together[i], "");
        EXPECT_EQ(*together[i], *alone[i]);
    }
}

TEST_F(PocketsphinxTest, ARecognizerDestroyedInTheMiddleOfAnUtteranceLetsItGo) {
    auto recognizer = pocketsphinx_en_us().load();
    ASSERT_TRUE(recognizer) << recognizer.error().text();
    const std::vector<std::int16_t>& samples = test::goforward_clip().samples;
    ASSERT_TRUE((*recognizer)->start_utterance());
    auto speech = (*recognizer)->feed(std::span(samples).first(samples.size() / 2));
    ASSERT_TRUE(speech);
    EXPECT_TRUE(*speech);
    EXPECT_NE((*recognizer)->partial(), "");
    recognizer->reset();
}

} // namespace
} // namespace quorvel::platform
