#include "src/transcribe/sentence_text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(SentenceText, WordsAreWrittenAsASentence) {
    struct Case {
        const char* words;
        const char* sentence;
        const char* partial;
    };
    const Case cases[] = {
        {"go forward ten meters", "Go forward ten meters.", "Go forward ten meters"},
        {"i think i'm right and i'll go", "I think I'm right and I'll go.",
         "I think I'm right and I'll go"},
        {"i", "I.", "I"},
        {"is it in", "Is it in.", "Is it in"},
        {"  two   spaces\tand a tab ", "Two spaces and a tab.", "Two spaces and a tab"},
        {"", "", ""},
        {"   ", "", ""},
        {"it's nine o'clock", "It's nine o'clock.", "It's nine o'clock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(written_sentence(c.words), c.sentence);
        EXPECT_EQ(written_partial(c.words), c.partial);
    }
}

TEST(SentenceText, SentencesAreJoinedByOneSpace) {
    EXPECT_EQ(joined_sentences({"Go.", "Stop."}), "Go. Stop.");
    EXPECT_EQ(joined_sentences({"Go.", "", "Stop."}), "Go. Stop.");
    EXPECT_EQ(joined_sentences({}), "");
}

} // namespace
} // namespace quorvel
