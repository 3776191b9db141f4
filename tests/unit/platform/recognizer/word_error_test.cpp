// The word error that the recogniser's tests and benchmark bound: the fewest word edits
// from what was said to what was written, against the words said.
#include "tests/support/recognizer/word_error.h"

#include <gtest/gtest.h>

namespace quorvel::test {
namespace {

struct ErrorCase {
    const char* said;
    const char* written;
    std::size_t edits;
    std::size_t words;
};

class WordErrorCount : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(WordErrorCount, IsTheFewestEdits) {
    const WordErrors errors = word_errors(GetParam().said, GetParam().written);
    EXPECT_EQ(errors.edits, GetParam().edits);
    EXPECT_EQ(errors.reference_words, GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WordErrorCount,
    ::testing::Values(ErrorCase{"go forward ten meters", "go forward ten meters", 0, 4},
                      ErrorCase{"go forward ten meters", "go  forward\tten meters ", 0, 4},
                      ErrorCase{"ten of clubs", "a ton of close", 3, 3},        // 1 in, 2 sub
                      ErrorCase{"four queen of clubs", "queen of clubs", 1, 4}, // 1 out
                      ErrorCase{"five five", "", 2, 2}, ErrorCase{"", "noise", 1, 0},
                      ErrorCase{"", "", 0, 0},
                      ErrorCase{"a b c d", "b c d a", 2, 4})); // a shift is two edits

TEST(WordErrorRate, SumsEditsAndWordsOverRecordings) {
    WordErrors all = word_errors("ten of clubs", "ten of close");
    all += word_errors("five five", "five five");
    EXPECT_EQ(all.edits, 1u);
    EXPECT_EQ(all.reference_words, 5u);
    EXPECT_DOUBLE_EQ(all.rate(), 0.2);
    EXPECT_DOUBLE_EQ(word_errors("", "noise").rate(), 1.0);
    EXPECT_DOUBLE_EQ(word_errors("", "").rate(), 0.0);
}

} // namespace
} // namespace quorvel::test
