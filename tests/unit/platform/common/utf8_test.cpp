#include "platform/common/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorvel {
namespace {

using namespace std::string_literals;

TEST(Utf8, ReadsEachWellFormedLengthAndRefusesEveryIllFormedByte) {
    struct Case {
        const char* name;
        std::string text;
        Utf8Char expected; // the character at byte 0
    };
    const Utf8Char bad{}; // one byte, not well-formed
    const Case cases[] = {
        {"ascii", "a", {U'a', 1, true}},
        {"nul", "\0"s, {0, 1, true}},
        {"two bytes", "\xC3\xA9", {U'\u00E9', 2, true}},
        {"three bytes", "\xE4\xB8\xAD", {U'\u4E2D', 3, true}},
        {"four bytes", "\xF0\x9F\x98\x80", {U'\U0001F600', 4, true}},
        {"largest", "\xF4\x8F\xBF\xBF", {U'\U0010FFFF', 4, true}},
        {"lone continuation", "\x80", bad},
        {"lead without sequence", "\xF8\x88\x80\x80\x80", bad},
        {"truncated", "\xE4\xB8", bad},
        {"wrong continuation", "\xC3\x41", bad},
        {"overlong two", "\xC0\xAF", bad},
        {"overlong three", "\xE0\x80\xAF", bad},
        {"overlong four", "\xF0\x80\x80\xAF", bad},
        {"surrogate", "\xED\xA0\x80", bad},
        {"above the last", "\xF4\x90\x80\x80", bad},
    };
    for (const Case& c : cases) {
        const Utf8Char got = next_utf8_char(c.text, 0);
        EXPECT_EQ(static_cast<std::uint32_t>(got.value),
                  static_cast<std::uint32_t>(c.expected.value))
            << c.name;
        EXPECT_EQ(got.length, c.expected.length) << c.name;
        EXPECT_EQ(got.well_formed, c.expected.well_formed) << c.name;
        EXPECT_EQ(is_valid_utf8(c.text), c.expected.well_formed && got.length == c.text.size())
            << c.name;
        // A well-formed character is written back to the very bytes it was read from.
        if (c.expected.well_formed) {
            EXPECT_EQ(encode_utf8(got.value), c.text.substr(0, got.length)) << c.name;
        }
    }
}

TEST(Utf8, ValidatesWholeTextsPastTheAsciiRuns) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii, longer than eight bytes", true},
        {"eight ok\xC3\xA9 and more ascii after it", true},
        {"0123456789abcdef\xFF", false},
        {"0123456789abcdef\xE4\xB8", false},
        {"\xE4\xB8\xAD"
         "0123456789abcdef",
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    }
}

} // namespace
} // namespace quorvel
