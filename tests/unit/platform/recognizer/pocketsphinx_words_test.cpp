// The texts the pocketsphinx backend gives: the engine's hypothesis without its filler
// words and pronunciation marks, words one space apart.
#include "platform/recognizer/pocketsphinx_words.h"

#include <gtest/gtest.h>

namespace quorvel::platform::pocketsphinx {
namespace {

struct WordsCase {
    const char* hypothesis;
    const char* text;
};

class HypothesisWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(HypothesisWords, AreThePlainWords) {
    EXPECT_EQ(hypothesis_words(GetParam().hypothesis), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HypothesisWords,
    ::testing::Values(WordsCase{"go forward ten meters", "go forward ten meters"},
                      WordsCase{"", ""}, WordsCase{"   ", ""},
                      WordsCase{"<s> go <sil> forward </s>", "go forward"},
                      WordsCase{"[NOISE] five [SPEECH] five", "five five"},
                      WordsCase{"++UH++ hello ++BREATH++", "hello"},
                      WordsCase{"  two   spaces\tand a tab ", "two spaces and a tab"},
                      WordsCase{"read(2) the record(12)", "read the record"},
                      // Only a number in brackets at a word's end marks a variant.
                      WordsCase{"f(x) (2) x(y2)", "f(x) (2) x(y2)"},
                      WordsCase{"i've <sil> it's", "i've it's"},
                      WordsCase{"<sil> [NOISE] </s>", ""}));

TEST(HypothesisWordsOfNothing, IsEmpty) {
    EXPECT_EQ(hypothesis_words(nullptr), "");
}

} // namespace
} // namespace quorvel::platform::pocketsphinx
