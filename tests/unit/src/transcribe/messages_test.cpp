#include "src/transcribe/messages.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(MessagesTest, ClientMessagesAreCompactWithKeysInByteOrder) {
    EXPECT_EQ(start_transcription_json("0123abcd"),
              R"({"header":{"event":"StartTranscription","trace_id":"0123abcd"},)"
              R"("payload":{"format":"pcm","sample_rate":16000}})");
    EXPECT_EQ(stop_transcription_json("0123abcd"),
              R"({"header":{"event":"StopTranscription","trace_id":"0123abcd"}})");
    EXPECT_EQ(session_create_json(),
              R"({"session":{"enable_partial":true,"model":"paraformer-realtime-v2",)"
              R"("params":{"format":"pcm","sample_rate":16000}},"type":"session.create"})");
    EXPECT_EQ(audio_append_json("QUJD"), R"({"audio":"QUJD","type":"audio.append"})");
    EXPECT_EQ(audio_commit_json(), R"({"type":"audio.commit"})");
    // The hand-built audio.append is the JSON writer's text for the same object.
    EXPECT_EQ(audio_append_json("a+/="),
              nlohmann::json({{"type", "audio.append"}, {"audio", "a+/="}}).dump());
}

TEST(MessagesTest, FieldsCountOnlyWithTheirExpectedType) {
    const auto m = parse_service_message(
        R"({"event":"SentenceEnd","result":{"result":"hi","sentence_id":3},"msg":null,)"
        R"("transcription":{"start_time":-5,"end_time":18446744073709551615,"x":1.0,)"
        R"("big":9223372036854775807,"s":"7"}})");
    EXPECT_EQ(asr_event(m), "SentenceEnd");
    EXPECT_EQ(string_at(m, {"result", "result"}), "hi");
    EXPECT_EQ(string_at(m, {"result", "sentence_id"}), std::nullopt);
    EXPECT_EQ(string_at(m, {"msg"}), std::nullopt);
    EXPECT_EQ(string_at(m, {"result", "result", "deeper"}), std::nullopt);
    EXPECT_EQ(int64_at(m, {"transcription", "start_time"}), -5);
    EXPECT_EQ(int64_at(m, {"transcription", "end_time"}), 0);
    EXPECT_EQ(int64_at(m, {"transcription", "x"}), 0);
    EXPECT_EQ(int64_at(m, {"transcription", "s"}), 0);
    EXPECT_EQ(int64_at(m, {"transcription", "big"}), 9223372036854775807);
    EXPECT_EQ(int64_at(m, {"transcription", "missing"}), 0);
    for (const char* text : {"not json", "", "{\"event\":", "\xff\xfe"}) {
        EXPECT_TRUE(parse_service_message(text).is_null()) << text;
        EXPECT_EQ(asr_event(parse_service_message(text)), std::nullopt);
    }
    EXPECT_EQ(asr_event(parse_service_message(R"(["event"])")), std::nullopt);
    EXPECT_EQ(asr_event(parse_service_message(R"({"event":1})")), std::nullopt);
}

TEST(MessagesTest, PolishTypeAndErrorText) {
    struct Case {
        const char* message;
        const char* type;
        const char* error;
    };
    const Case cases[] = {
        {R"({"type":"Error","msg":"m","message":"x","error":"e"})", "Error", "m"},
        {R"({"type":"error","msg":1,"message":"x"})", "error", "x"},
        {R"({"event":"Failed","polish":{"error":"pe"},"error":"e"})", "Failed", "pe"},
        {R"({"type":7,"event":"Failed","error":"e"})", "Failed", "e"},
        {R"({"type":"Error","error":{"code":1}})", "Error", "Unknown polish error"},
        {R"({"type":"ERROR"})", "ERROR", "Unknown polish error"},
        {R"({"type":null,"event":null})", "", "Unknown polish error"},
        {"garbage", "", "Unknown polish error"},
    };
    for (const auto& c : cases) {
        const auto m = parse_service_message(c.message);
        EXPECT_EQ(polish_message_type(m), c.type) << c.message;
        EXPECT_EQ(polish_error_text(m), c.error) << c.message;
    }
}

TEST(MessagesTest, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"  hello \t\n", "hello"},
        {"\u3000\u00a0word\u2029\u0085", "word"},
        {"\u200bzero-width stays\u200b", "\u200bzero-width stays\u200b"},
        {"a b", "a b"},
        {" \u2003 ", ""},
        {"", ""},
        {"\xc3\xa9t\xc3\xa9 ", "\xc3\xa9t\xc3\xa9"},
        {"\x1f x \x1f", "\x1f x \x1f"},
        {"\xff ", "\xff"},
        {" \xe3\x80", "\xe3\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
    }
}

TEST(MessagesTest, Base64UsesTheStandardAlphabetWithPadding) {
    struct Case {
        std::vector<std::uint8_t> in;
        std::string out;
    };
    const Case cases[] = {
        {{}, ""},
        {{'f'}, "Zg=="},
        {{'f', 'o'}, "Zm8="},
        {{'f', 'o', 'o'}, "Zm9v"},
        {{0xfb, 0xff, 0xbf}, "+/+/"},
        {{0x00, 0x10, 0x83, 0x10, 0x51, 0x87}, "ABCDEFGH"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.in.data(), c.in.size()), c.out);
    }
    std::vector<std::uint8_t> chunk(2134, 0xa5);
    const auto long_text = base64_encode(chunk.data(), chunk.size());
    EXPECT_EQ(long_text.size(), 2848u);
    EXPECT_EQ(long_text.find('\n'), std::string::npos);
    EXPECT_EQ(long_text.substr(long_text.size() - 4), "pQ==");
}

} // namespace
} // namespace quorvel
