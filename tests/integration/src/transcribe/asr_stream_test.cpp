#include "src/transcribe/asr_stream.h"
#include "src/transcribe/wav.h"
#include "tests/integration/src/transcribe/service_fixture.h"
#include "tests/support/common/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>

namespace quorvel::test {
namespace {

using log::Level;
using ::testing::ElementsAre;

const std::string STARTED = R"({"event":"TranscriptionStarted"})";
const std::string COMPLETED = R"({"event":"TranscriptionCompleted"})";

class AsrStreamTest : public ServiceTest {
protected:
    std::future<Result<std::string>> start_session(PcmReceiver rx,
                                                   std::optional<std::string> language = {},
                                                   TranscribeOptions o = {}, bool own = false) {
        return spawn(run_streaming_asr(runtime, std::move(rx), TOKEN, std::move(language),
                                       finals.callback(), interims.callback(),
                                       own ? std::move(o) : options()));
    }
};

TEST_F(AsrStreamTest, StreamsEveryChunkAndCollectsSentencesAcrossBothPhases) {
    start_service({
        Step::wait_text("StartTranscription"),
        Step::text(STARTED),
        Step::wait_binary(3),
        Step::text(STARTED),
        Step::text(COMPLETED),
        Step::text(R"({"event":"Changed","result":{"result":"Hel"}})"),
        Step::text(sentence("Hello ", "1")),
        Step::wait_text("StopTranscription"),
        Step::text(sentence("Hello ", "1")),
        Step::text(sentence("world.", "2")),
        Step::text(COMPLETED),
        Step::text(sentence("late", "3")),
    });
    auto [tx, rx] = make_pcm_channel();
    const auto c1 = pattern(3200, 1), c2 = pattern(3200, 2), c3 = pattern(17, 3);
    tx.send_blocking(c1);
    tx.send_blocking({});
    tx.send_blocking(c2);
    tx.send_blocking(c3);
    auto result = start_session(std::move(rx));
    ASSERT_TRUE(finals.wait_for(1)) << logs.dump();
    tx.close();

    auto text = result.get();
    ASSERT_TRUE(text) << text.error().text() << "\n" << logs.dump();
    EXPECT_EQ(*text, "Hello world.");
    EXPECT_THAT(finals.texts(), ElementsAre("Hello", "world."));
    EXPECT_THAT(interims.texts(), ElementsAre("Hel"));
    ASSERT_TRUE(service->wait_ended(1));
    const auto conn = service->connections().at(0);
    EXPECT_EQ(conn.target, std::string("/asr/ws?dt=") + TOKEN + "&platform=huoshan");
    EXPECT_EQ(conn.host, service->ip_host());
    EXPECT_THAT(conn.frames, ElementsAre(text_frame(START), binary_frame(bytes_of(c1)),
                                         binary_frame(bytes_of(c2)), binary_frame(bytes_of(c3)),
                                         text_frame(STOP)));
    for (const auto* line :
         {"Connecting to ASR WebSocket (streaming)...", "Sent StartTranscription (streaming)",
          "ASR session ready", "ASR session completed (stream phase)",
          "ASR sentence (stream): Hello ", "ASR on_final callback: Hello",
          "ASR recording ended (3 chunks sent), sending StopTranscription",
          "ASR PCM stream ended (recording stopped)", "Sent StopTranscription",
          "ASR sentence (final): world.", "ASR on_final callback (phase2): world.",
          "ASR transcription completed"}) {
        EXPECT_TRUE(logs.has(Level::Info, line)) << line << "\n" << logs.dump();
    }
    EXPECT_TRUE(logs.has(Level::Info, "ASR session init response: " + STARTED));
    EXPECT_TRUE(logs.has(Level::Warn, "ASR duplicate SentenceEnd in Phase 2 (sid=1): Hello "));
    EXPECT_FALSE(logs.mentions("late"));
    // The first reply is consumed by the wait: it is not a streaming "session ready".
    EXPECT_EQ(logs.count_message("ASR session ready"), 1u);
}

struct UrlCase {
    std::optional<std::string> language;
    std::string region;
    std::string target;
    bool global;
};

TEST_F(AsrStreamTest, ConnectsToTheUrlOfRegionAndLanguage) {
    const std::string q = std::string("?dt=") + TOKEN + "&platform=huoshan";
    const std::vector<UrlCase> cases = {
        {std::nullopt, "default", "/asr/ws" + q, false},
        {"auto", "default", "/asr/ws" + q, false},
        {"en-us", "default", "/asr/default/ws" + q + "&lang=en-us", false},
        {"AUTO", "default", "/asr/default/ws" + q + "&lang=AUTO", false},
        {"", "default", "/asr/default/ws" + q + "&lang=", false},
        {"zh", "global", "/asr/default/ws" + q + "&lang=zh", true},
        {"zh", "Global", "/asr/default/ws" + q + "&lang=zh", false},
    };
    start_service({Step::wait_text("Start"), Step::text(R"({"event":"Failed","msg":"x"})")});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        settings.server_region = c.region;
        TranscribeOptions o = options();
        o.hosts = {service->ip_host(), service->name_host()};
        auto [tx, rx] = make_pcm_channel();
        auto result = start_session(std::move(rx), c.language, o, true).get();
        ASSERT_FALSE(result);
        ASSERT_TRUE(service->wait_ended(i + 1));
        const auto conn = service->connections().at(i);
        EXPECT_EQ(conn.target, c.target) << i;
        EXPECT_EQ(conn.host, c.global ? service->name_host() : service->ip_host()) << i;
    }
}

TEST_F(AsrStreamTest, FailedFirstReplyEndsTheSessionBeforeAnyAudio) {
    struct Case {
        std::string reply;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"event":"Failed","msg":"bad token"})", "ASR error on start: bad token"},
        {R"({"event":"Failed","msg":401})", "ASR error on start: unknown"},
        {R"({"event":"Failed"})", "ASR error on start: unknown"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        start_service({Step::wait_text("Start"), Step::text(cases[i].reply)});
        auto [tx, rx] = make_pcm_channel();
        tx.send_blocking(pattern(100, 1));
        auto result = start_session(std::move(rx)).get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, cases[i].error);
        ASSERT_TRUE(service->wait_ended(1));
        EXPECT_THAT(frames(), ElementsAre(text_frame(START)));
        EXPECT_TRUE(logs.has(Level::Info, "ASR session init response: " + cases[i].reply));
        // The session dropped the recorder's channel: the recorder's sends now fail.
        EXPECT_FALSE(tx.send_blocking(pattern(10, 2)));
    }
    EXPECT_FALSE(logs.mentions("ASR PCM stream ended"));
}

TEST_F(AsrStreamTest, SilentServiceTimesOutBothWaitsAndReportsNoText) {
    start_service({});
    auto [tx, rx] = make_pcm_channel();
    for (int i = 0; i < 12; ++i) {
        tx.send_blocking(pattern(320, static_cast<std::uint8_t>(i)));
    }
    tx.close();
    TranscribeOptions o = options();
    o.final_phase = std::chrono::milliseconds(200);
    auto result = start_session(std::move(rx), std::nullopt, o, true).get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "ASR returned empty result (sent 12 chunks)");
    EXPECT_TRUE(
        logs.has(Level::Warn, "Timeout waiting for TranscriptionStarted, continuing anyway"));
    EXPECT_TRUE(logs.has(Level::Warn, "ASR final timeout"));
    EXPECT_TRUE(
        logs.has(Level::Info, "ASR recording ended (12 chunks sent), sending StopTranscription"));
    ASSERT_TRUE(service->wait_frames(0, 14));
    EXPECT_EQ(frames().back(), text_frame(STOP));
}

TEST_F(AsrStreamTest, PingAsFirstReplyIsUnexpectedAndAnsweredOnce) {
    start_service({Step::wait_text("Start"), Step::ping(), Step::wait_text("Stop"),
                   Step::text(sentence("ok", "1")), Step::text(COMPLETED)});
    auto [tx, rx] = make_pcm_channel();
    tx.close();
    auto result = start_session(std::move(rx)).get();
    ASSERT_TRUE(result) << logs.dump();
    EXPECT_EQ(*result, "ok");
    EXPECT_TRUE(logs.has(Level::Warn, "Unexpected ASR init response: Ping(0 bytes)"));
    ASSERT_TRUE(service->wait_ended(1));
    EXPECT_THAT(frames(),
                ElementsAre(text_frame(START), ReceivedFrame{ReceivedFrame::Kind::Pong, ""},
                            text_frame(STOP)));
}

TEST_F(AsrStreamTest, IgnoresMalformedMessagesAndDropsSentencesWithoutAnId) {
    start_service({
        Step::wait_text("Start"),
        Step::text(STARTED),
        Step::wait_binary(1),
        Step::text("not json {"),
        Step::text(R"({"event":"Changed","result":{"result":42}})"),
        Step::text(R"({"event":"Changed","result":{"result":""}})"),
        Step::text(R"({"event":"SentenceEnd","result":{"result":7,"sentence_id":"n"}})"),
        Step::text(R"({"event":"SentenceEnd","result":{"result":"A"}})"),
        Step::text(R"({"event":"SentenceEnd","result":{"result":"B","sentence_id":5}})"),
        Step::text(R"({"event":"SentenceEnd","result":{"result":"X","sentence_id":null}})"),
        Step::text(sentence("  ", "w")),
        Step::text(sentence("C", "c")),
        Step::text(R"([1,2,3])"),
        Step::wait_text("Stop"),
        Step::text(COMPLETED),
    });
    auto [tx, rx] = make_pcm_channel();
    tx.send_blocking(pattern(64, 9));
    auto result = start_session(std::move(rx));
    ASSERT_TRUE(finals.wait_for(2)) << logs.dump();
    tx.close();
    auto text = result.get();
    ASSERT_TRUE(text) << logs.dump();
    EXPECT_EQ(*text, "A  C");
    EXPECT_THAT(finals.texts(), ElementsAre("A", "C"));
    EXPECT_TRUE(interims.texts().empty());
    EXPECT_TRUE(logs.has(Level::Info, "ASR stream response: not json {"));
    EXPECT_TRUE(logs.has(Level::Warn, "ASR duplicate SentenceEnd (sid=): B"));
    EXPECT_TRUE(logs.has(Level::Warn, "ASR duplicate SentenceEnd (sid=): X"));
    EXPECT_TRUE(logs.has(Level::Info, "ASR sentence (stream):   "));
}

TEST_F(AsrStreamTest, SentencesOfOnlySpaceGiveAnEmptyTextNotAnError) {
    start_service({Step::wait_text("Start"), Step::text(STARTED), Step::wait_text("Stop"),
                   Step::text(sentence(" ", "1")), Step::text(sentence("\\u3000", "2")),
                   Step::text(COMPLETED)});
    auto [tx, rx] = make_pcm_channel();
    tx.close();
    auto result = start_session(std::move(rx)).get();
    ASSERT_TRUE(result) << logs.dump();
    EXPECT_EQ(*result, "");
    EXPECT_TRUE(finals.texts().empty());
}

TEST_F(AsrStreamTest, FailedWhileStreamingStillStopsAndCollectsTheFinalPhase) {
    start_service({Step::wait_text("Start"), Step::text(STARTED), Step::wait_binary(1),
                   Step::text(sentence("a", "1")), Step::text(R"({"event":"Failed","msg":"boom"})"),
                   Step::wait_text("Stop"), Step::text(sentence("b", "2")),
                   Step::text(R"({"event":"Failed"})"), Step::text(sentence("c", "3"))});
    auto [tx, rx] = make_pcm_channel();
    tx.send_blocking(pattern(64, 1));
    auto text = start_session(std::move(rx)).get();
    tx.close();
    ASSERT_TRUE(text) << logs.dump();
    EXPECT_EQ(*text, "ab");
    EXPECT_TRUE(logs.has(Level::Warn, "ASR error: boom"));
    EXPECT_TRUE(logs.has(Level::Warn, "ASR error (final): unknown"));
    ASSERT_TRUE(service->wait_ended(1));
    EXPECT_THAT(frames(), ElementsAre(text_frame(START), binary_frame(bytes_of(pattern(64, 1))),
                                      text_frame(STOP)));
}

TEST_F(AsrStreamTest, ServiceThatGoesAwayEndsStreamingWithWhatWasCollected) {
    struct Case {
        std::vector<Step> tail;
        std::string log_prefix;
        Level level;
        std::string expected; // the text, or the error message, or the start of it
    };
    const std::string kept = sentence("kept", "1");
    // Whether the one chunk's send completes before the reset is read, or is cut by it, is
    // up to the order in which the two completions run: either count is right.
    const std::string empty = "ASR returned empty result (sent ";
    const std::vector<Case> cases = {
        {{Step::text(kept), Step::close(1000, "bye")},
         "ASR WebSocket stream ended",
         Level::Info,
         "kept"},
        {{Step::text(kept), Step::drop()}, "ASR WebSocket error: ", Level::Warn, "kept"},
        // A reset may discard data still in flight, so nothing is sent before it.
        {{Step::reset()}, "ASR WebSocket error: ", Level::Warn, empty},
        {{Step::text(kept), Step::text(std::string(17 * 1024 * 1024, 'x'))},
         "ASR WebSocket error: ",
         Level::Warn,
         "kept"},
    };
    for (const auto& c : cases) {
        std::vector<Step> script = {Step::wait_text("Start"), Step::text(STARTED),
                                    Step::wait_binary(1)};
        script.insert(script.end(), c.tail.begin(), c.tail.end());
        start_service(script);
        auto [tx, rx] = make_pcm_channel();
        tx.send_blocking(pattern(64, 1));
        auto text = start_session(std::move(rx)).get();
        tx.close();
        const std::string got = text ? *text : text.error().message;
        if (c.expected == empty) {
            EXPECT_TRUE(got == empty + "0 chunks)" || got == empty + "1 chunks)") << got;
        } else {
            EXPECT_EQ(got, c.expected) << logs.dump();
        }
        EXPECT_TRUE(logs.has_prefix(c.level, c.log_prefix)) << c.log_prefix << "\n" << logs.dump();
    }
    EXPECT_TRUE(logs.has_prefix(Level::Warn, "Failed to send StopTranscription: "));
}

// A real 10 s recording (speech, resampled to 16 kHz by sox) streamed the way the recorder
// streams it: 100 ms chunks, all forwarded unchanged and in order through the bridge.
TEST_F(AsrStreamTest, StreamsARealTenSecondRecordingThroughTheBridge) {
    auto temp = std::make_unique<TempDir>("quorvel-asr-wav");
    const auto dir = temp->path();
    const auto speech = dir / "speech.wav";
    const auto wav_path = dir / "speech16k.wav";
    const std::string make = "espeak-ng -w '" + speech.string() +
                             "' 'Quorvel types what you say, sentence by sentence.' && sox '" +
                             speech.string() + "' -r 16000 -c 1 -b 16 '" + wav_path.string() +
                             "' pad 0 10 trim 0 10";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::ifstream in(wav_path, std::ios::binary);
    std::vector<std::uint8_t> wav((std::istreambuf_iterator<char>(in)), {});
    temp.reset();
    auto pcm = wav_to_pcm_16k(wav);
    ASSERT_TRUE(pcm);
    ASSERT_EQ(pcm->size(), 320000u);

    const std::size_t chunk = 3200;
    const std::size_t count = pcm->size() / chunk;
    start_service({Step::wait_text("Start"), Step::text(STARTED), Step::wait_binary(count),
                   Step::text(sentence("Quorvel types what you say, ", "1")),
                   Step::wait_text("Stop"), Step::text(sentence("sentence by sentence.", "2")),
                   Step::text(COMPLETED)});
    auto [tx, rx] = make_pcm_channel();
    auto result = start_session(std::move(rx));
    std::thread recorder([&, sender = std::move(tx)]() mutable {
        for (std::size_t i = 0; i < count; ++i) {
            sender.send_blocking(
                PcmChunk(pcm->begin() + i * chunk, pcm->begin() + (i + 1) * chunk));
        }
        ASSERT_TRUE(finals.wait_for(1));
    });
    auto text = result.get();
    recorder.join();
    ASSERT_TRUE(text) << logs.dump();
    EXPECT_EQ(*text, "Quorvel types what you say, sentence by sentence.");
    ASSERT_TRUE(service->wait_ended(1));
    const auto got = frames();
    ASSERT_EQ(got.size(), count + 2);
    std::string audio;
    for (std::size_t i = 1; i <= count; ++i) {
        ASSERT_EQ(got[i].kind, ReceivedFrame::Kind::Binary);
        ASSERT_EQ(got[i].data.size(), chunk);
        audio += got[i].data;
    }
    EXPECT_EQ(audio, bytes_of(*pcm));
    EXPECT_TRUE(
        logs.has(Level::Info, "ASR recording ended (100 chunks sent), sending StopTranscription"));
}

} // namespace
} // namespace quorvel::test
