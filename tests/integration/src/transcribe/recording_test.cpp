#include "src/transcribe/messages.h"
#include "src/transcribe/recording.h"
#include "src/transcribe/wav.h"
#include "tests/integration/src/transcribe/service_fixture.h"

#include <gmock/gmock.h>

namespace quorvel::test {
namespace {

using log::Level;
using ::testing::ElementsAre;

class RecordingTest : public ServiceTest {
protected:
    Result<std::string> asr(std::vector<std::uint8_t> wav, TranscribeOptions o) {
        return spawn(transcribe_recording_asr(std::move(wav), TOKEN, std::nullopt, std::move(o)))
            .get();
    }
    Result<std::string> polish(std::vector<std::uint8_t> wav, TranscribeOptions o) {
        return spawn(transcribe_recording_polish(std::move(wav), TOKEN, "de", std::move(o))).get();
    }
};

TEST_F(RecordingTest, AsrSendsTheRecordingInPacedPiecesAndCollectsEverySentence) {
    start_service({
        Step::wait_text("StopTranscription"),
        Step::text(R"({"event":"TranscriptionStarted","task_id":"t-1"})"),
        Step::text(sentence("Same ", "1")),
        Step::text(sentence("same.", "1")),
        Step::ping("p"),
        Step::binary("\x01\x02"),
        Step::text(R"({"event":"Changed","result":{"result":"x"}})"),
        Step::text(R"({"event":"Other"})"),
        Step::text(R"({"event":"TranscriptionCompleted"})"),
        Step::text(sentence("late", "2")),
    });
    const auto pcm = pattern(4097, 3);
    auto text = asr(make_wav(16000, pcm), options());
    ASSERT_TRUE(text) << text.error().text() << logs.dump();
    EXPECT_EQ(*text, "Same same.");
    ASSERT_TRUE(service->wait_ended(1));
    const auto conn = service->connections().at(0);
    EXPECT_EQ(conn.target, std::string("/asr/ws?dt=") + TOKEN + "&platform=huoshan");
    const std::string bytes = bytes_of(pcm);
    EXPECT_THAT(conn.frames, ElementsAre(text_frame(START), binary_frame(bytes.substr(0, 4096)),
                                         binary_frame(bytes.substr(4096)), text_frame(STOP),
                                         ReceivedFrame{ReceivedFrame::Kind::Pong, "p"}));
    for (const auto& line : std::vector<std::string>{
             "PCM extracted: 4097 bytes, sample_rate=16000",
             "PCM data ready for ASR: 4097 bytes (16kHz)", "Connecting to ASR WebSocket...",
             "ASR WebSocket connected, status=101", "Sending StartTranscription: " + START,
             "Sent StartTranscription", "Sending 2 audio chunks (4097 bytes total)...",
             "All 2 audio chunks sent", "Sent StopTranscription",
             R"(ASR received (first msg): {"event":"TranscriptionStarted","task_id":"t-1"})",
             R"(ASR session started (task_id: "t-1"))",
             "ASR received (msg #1): " + sentence("Same ", "1"), "ASR sentence: Same ",
             "ASR sentence: same.", "ASR received binary message: 2 bytes",
             R"(ASR event: {"event":"Other"})", "ASR completed"}) {
        EXPECT_TRUE(logs.has(Level::Info, line)) << line << "\n" << logs.dump();
    }
}

// A task id nested far deeper than any real one: logging it must not recurse once per level.
TEST_F(RecordingTest, AsrDeeplyNestedTaskIdIsLoggedWithoutExhaustingTheStack) {
    constexpr std::size_t DEPTH = 300'000;
    start_service({
        Step::wait_text("StopTranscription"),
        Step::text(R"({"event":"TranscriptionStarted","task_id":)" + std::string(DEPTH, '[') +
                   std::string(DEPTH, ']') + "}"),
        Step::text(R"({"event":"TranscriptionStarted","task_id":[[1],{"a":null}]})"),
        Step::text(sentence("Deep.", "1")),
        Step::text(R"({"event":"TranscriptionCompleted"})"),
    });
    auto text = asr(make_wav(16000, pattern(64, 1)), options());
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "Deep.");
    EXPECT_TRUE(logs.has(Level::Info, "ASR session started (task_id: [...])"));
    EXPECT_TRUE(logs.has(Level::Info, R"(ASR session started (task_id: [[1],{"a":null}]))"));
}

TEST_F(RecordingTest, AsrFirstReplyAfterTheStopDecidesTheOutcome) {
    struct Case {
        std::vector<Step> reply;
        std::string expected; // text or error message
        bool prefix = false;
    };
    const std::vector<Case> cases = {
        {{Step::close(4000, "rejected")},
         R"(ASR WebSocket closed immediately: code=4000 reason="rejected")"},
        {{Step::drop()}, "ASR WebSocket read error on first message: ", true},
        {{Step::ping()}, "ASR returned empty result"},
        {{Step::binary("abc")}, "ASR returned empty result"},
        {{Step::text(R"({"event":"Failed","msg":"no audio"})")}, "ASR error: no audio"},
        {{Step::text(R"({"event":"Failed"})")}, "ASR error: Unknown ASR error"},
        {{Step::text(sentence("lost", "1")), Step::text(R"({"event":"TranscriptionCompleted"})")},
         "ASR returned empty result"},
        {{Step::text(R"({"event":"TranscriptionStarted"})"), Step::text(sentence("a", "1")),
          Step::text(R"({"event":"Failed","msg":"late failure"})")},
         "ASR error: late failure"},
        {{Step::text("{}"), Step::text(sentence("a ", "1")), Step::close(1000, "")}, "a"},
        {{Step::text("{}"), Step::text(sentence("b", "1")), Step::drop()},
         "WebSocket read error: ",
         true},
        // A service that goes quiet after a sentence: the session fails, it does not return
        // part of a text.
        {{Step::text("{}"), Step::text(sentence("quiet", "1"))},
         "ASR timeout: no message from server for 0.3 seconds while reading the results"},
    };
    for (const auto& c : cases) {
        std::vector<Step> script = {Step::wait_text("StopTranscription")};
        script.insert(script.end(), c.reply.begin(), c.reply.end());
        start_service(script);
        TranscribeOptions o = options();
        o.recording_idle_limit = std::chrono::milliseconds(300);
        auto text = asr(make_wav(16000, pattern(100, 1)), o);
        const std::string got = text ? *text : text.error().message;
        if (c.prefix) {
            EXPECT_TRUE(got.starts_with(c.expected)) << got;
        } else {
            EXPECT_EQ(got, c.expected) << logs.dump();
        }
    }
    EXPECT_TRUE(logs.has(Level::Info, "ASR received Ping as first message"));
    EXPECT_TRUE(logs.has(Level::Info, "ASR received binary first msg: 3 bytes"));
    EXPECT_TRUE(logs.has(Level::Info, "ASR first event: " + sentence("lost", "1")));
    EXPECT_TRUE(logs.has(Level::Warn, R"(ASR WebSocket closed: code=1000 reason="")"));
}

TEST_F(RecordingTest, AsrSilentServiceTimesOutAndEmptyRecordingSendsNoAudio) {
    start_service({});
    TranscribeOptions o = options();
    o.recording_first_reply_wait = std::chrono::milliseconds(200);
    auto text = asr(make_wav(16000, {}), o);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message,
              "ASR timeout: no response from server within 30 seconds after StopTranscription. "
              "Server may have silently rejected the audio data or the connection was dropped.");
    EXPECT_TRUE(logs.has(Level::Info, "Sending 0 audio chunks (0 bytes total)..."));
    ASSERT_TRUE(service->wait_ended(1));
    EXPECT_THAT(frames(), ElementsAre(text_frame(START), text_frame(STOP)));
}

TEST_F(RecordingTest, ConversionAndConnectionErrorsComeFirst) {
    start_service({});
    auto bad = asr({'R', 'I', 'F', 'F'}, options());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "WAV data too short");
    auto bad_polish = polish(std::vector<std::uint8_t>(44, 0), options());
    ASSERT_FALSE(bad_polish);
    EXPECT_EQ(bad_polish.error().message, "Invalid WAV header");
    EXPECT_TRUE(service->connections().empty());

    TranscribeOptions o = options();
    service.reset();
    auto refused = asr(make_wav(16000, pattern(10, 1)), o);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Failed to connect to ASR WebSocket");
    EXPECT_TRUE(refused.error().cause.has_value());
    auto refused_polish = polish(make_wav(16000, pattern(10, 1)), o);
    ASSERT_FALSE(refused_polish);
    EXPECT_EQ(refused_polish.error().message, "Failed to connect to Polish WebSocket");
}

TEST_F(RecordingTest, PolishSendsAllAudioBeforeReadingAndKeepsEveryFinal) {
    start_service({
        Step::wait_text("session.create"),
        Step::text(R"({"type":"session.created"})"), // waits in the connection until the commit
        Step::wait_text("audio.commit"),
        Step::text(
            R"({"type":"transcription.final","transcription":{"text":"Guten ","start_time":1,"end_time":2}})"),
        Step::text(
            R"({"type":"transcription.final","transcription":{"text":"Tag ","start_time":1,"end_time":2}})"),
        Step::text(R"({"type":"transcription.partial","transcription":{"text":"p"}})"),
        Step::text(R"({"type":"mystery"})"),
        Step::ping(),
        Step::wait_frames(6), // the pong: a service that has sent its close ignores pongs
        Step::close(1000, "ignored"),
    });
    // 8 kHz in: 3000 samples become 6000 at 16 kHz = 12000 bytes = 3 pieces.
    auto text = polish(make_wav(8000, pattern(6000, 4)), options());
    ASSERT_TRUE(text) << logs.dump();
    EXPECT_EQ(*text, "Guten Tag");
    ASSERT_TRUE(service->wait_ended(1));
    const auto conn = service->connections().at(0);
    EXPECT_EQ(conn.target, std::string("/polish-service/api/v1/realtime?dt=") + TOKEN +
                               "&platform=huoshan&lang=de");
    auto pcm = wav_to_pcm_16k(make_wav(8000, pattern(6000, 4)));
    ASSERT_TRUE(pcm);
    ASSERT_EQ(pcm->size(), 12000u);
    std::vector<ReceivedFrame> expected = {text_frame(CREATE)};
    for (std::size_t off = 0; off < pcm->size(); off += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, pcm->size() - off);
        expected.push_back(text_frame(audio_append_json(base64_encode(pcm->data() + off, n))));
    }
    expected.push_back(text_frame(R"({"type":"audio.commit"})"));
    expected.push_back({ReceivedFrame::Kind::Pong, ""});
    // The client's answer to the close goes to the service's closing handshake, which
    // records nothing.
    EXPECT_EQ(conn.frames, expected);
    for (const auto* line :
         {"PCM data ready for Polish: 12000 bytes (16kHz)",
          "Connecting to Polish WebSocket (polish=true)...", "Sent session.create",
          "All audio chunks sent to polish service", "Sent audio.commit", "Polish session created",
          "Polish raw transcription: Guten ", "Polish raw transcription: Tag ",
          "Falling back to raw transcription"}) {
        EXPECT_TRUE(logs.has(Level::Info, line)) << line << "\n" << logs.dump();
    }
    EXPECT_TRUE(logs.has(Level::Info, R"(Polish unknown event [mystery]: {"type":"mystery"})"));
}

TEST_F(RecordingTest, PolishResultIsPolishedElseRawElseAnError) {
    struct Case {
        std::vector<std::string> replies;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{R"({"type":"transcription.final","transcription":{"text":"raw","polished_text":"Fine."}})",
          R"({"type":"session.completed"})"},
         "Fine."},
        {{R"({"type":"polish.result","polish":{"polished_text":"  "}})",
          R"({"type":"session.end"})"},
         ""},
        {{R"({"type":"transcription.final","transcription":{"text":"before"}})",
          R"({"type":"Error","message":"overloaded"})",
          R"({"type":"transcription.final","transcription":{"text":"after"}})"},
         "before"},
        {{R"({"type":"Failed","error":{"code":1}})"}, "Polish service returned no result"},
        {{R"({"type":"polish.result","polish":{"original_text":"only original"}})",
          R"({"type":"session.completed"})"},
         "Polish service returned no result"},
    };
    for (const auto& c : cases) {
        std::vector<Step> script = {Step::wait_text("audio.commit")};
        for (const auto& r : c.replies) {
            script.push_back(Step::text(r));
        }
        start_service(script);
        auto text = polish(make_wav(16000, {}), options());
        EXPECT_EQ(text ? *text : text.error().message, c.expected) << logs.dump();
        ASSERT_TRUE(service->wait_ended(1));
        // An empty recording: no audio.append at all.
        ASSERT_EQ(frames().size(), 2u);
        EXPECT_EQ(frames()[1], text_frame(R"({"type":"audio.commit"})"));
    }
    EXPECT_TRUE(logs.has(
        Level::Warn,
        R"(Polish service error: overloaded | raw: {"type":"Error","message":"overloaded"})"));
    EXPECT_TRUE(logs.has(
        Level::Warn,
        R"(Polish service error: Unknown polish error | raw: {"type":"Failed","error":{"code":1}})"));
}

// A whole recording that the service recognises at its own pace: a sentence every gap,
// `count` of them, then the end of the session (or, with `completes` false, silence).
std::vector<Step> talking_service(bool polish, int count, std::chrono::milliseconds gap,
                                  bool completes) {
    std::vector<Step> script = {Step::wait_text(polish ? "audio.commit" : "StopTranscription")};
    if (!polish) {
        script.push_back(Step::text(R"({"event":"TranscriptionStarted"})"));
    }
    for (int i = 1; i <= count; ++i) {
        script.push_back(Step::sleep(gap));
        const std::string word = "w" + std::to_string(i) + " ";
        script.push_back(Step::text(
            polish ? R"({"type":"transcription.final","transcription":{"text":")" + word + R"("}})"
                   : sentence(word, std::to_string(i))));
    }
    if (completes) {
        script.push_back(Step::text(polish ? R"({"type":"session.completed"})"
                                           : R"({"event":"TranscriptionCompleted"})"));
    }
    return script;
}

std::string words(int count) {
    std::string all;
    for (int i = 1; i <= count; ++i) {
        all += (i > 1 ? " w" : "w") + std::to_string(i);
    }
    return all;
}

// The read after the stop (or the commit) is limited by the service's silence, not by a
// fixed bound: 40 sentences one per 1/30 of the limit (the product's one per second
// against 30 s) are all kept although they take longer than the limit, and a service that
// falls silent after some sentences fails the session with the limit's error instead of
// returning the part it sent.
TEST_F(RecordingTest, ReadingLastsWhileTheServiceTalksAndFailsWhenItFallsSilent) {
    constexpr auto LIMIT = std::chrono::milliseconds(1500);
    struct Case {
        const char* name;
        bool polish;
        int sentences;
        bool completes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"speech recognition, talking", false, 40, true, words(40)},
        {"polishing, talking", true, 40, true, words(40)},
        {"speech recognition, silent", false, 3, false, recording_idle_error("ASR", LIMIT)},
        {"polishing, silent", true, 3, false, recording_idle_error("Polish", LIMIT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_service(talking_service(c.polish, c.sentences, LIMIT / 30, c.completes));
        TranscribeOptions o = options();
        o.recording_idle_limit = LIMIT;
        const auto began = std::chrono::steady_clock::now();
        auto text = c.polish ? polish(make_wav(16000, pattern(100, 1)), o)
                             : asr(make_wav(16000, pattern(100, 1)), o);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(text ? *text : text.error().message, c.expected) << logs.dump();
        if (c.completes) {
            EXPECT_GT(took, LIMIT) << "the talk must outlast the limit to show anything";
        } else {
            EXPECT_GE(took, LIMIT + (c.sentences - 1) * (LIMIT / 30));
        }
    }
    EXPECT_EQ(recording_idle_error("ASR", std::chrono::seconds(30)),
              "ASR timeout: no message from server for 30 seconds while reading the results");
}

// The same in real time against the product's limit: one sentence a second for 40 s.
// Its own CTest entry, so that its 40 s run beside the other tests.
TEST_F(RecordingTest, RealTimeFortySentencesAtOnePerSecondAreAllKept) {
    start_service(talking_service(false, 40, std::chrono::seconds(1), true));
    TranscribeOptions o = options();
    o.recording_idle_limit = TranscribeOptions{}.recording_idle_limit;
    ASSERT_EQ(o.recording_idle_limit, std::chrono::seconds(30));
    auto text = asr(make_wav(16000, pattern(100, 1)), o);
    EXPECT_EQ(text ? *text : text.error().message, words(40)) << logs.dump();
}

} // namespace
} // namespace quorvel::test
