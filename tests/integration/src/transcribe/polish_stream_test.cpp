#include "src/transcribe/messages.h"
#include "src/transcribe/polish_stream.h"
#include "tests/integration/src/transcribe/service_fixture.h"

#include <gmock/gmock.h>

namespace quorvel::test {
namespace {

using log::Level;
using ::testing::ElementsAre;

const std::string COMMIT = R"({"type":"audio.commit"})";
const std::string CREATED = R"({"type":"session.created"})";
const std::string COMPLETED = R"({"type":"session.completed"})";

std::string append_of(const std::vector<std::uint8_t>& chunk) {
    return R"({"audio":")" + base64_encode(chunk.data(), chunk.size()) +
           R"(","type":"audio.append"})";
}

std::string final_msg(const std::string& fields) {
    return R"({"type":"transcription.final","transcription":{)" + fields + "}}";
}

enum class Match { Whole, Start };

// The log holds as many warnings as `expected` names, and each of them, whole or as the
// start of its line.
void expect_warnings(const TranscribeLog& log, const std::vector<std::string>& expected,
                     Match match) {
    std::size_t warnings = 0;
    for (const auto& line : log.records()) {
        warnings += line.level == Level::Warn;
    }
    EXPECT_EQ(warnings, expected.size()) << log.dump();
    for (const auto& w : expected) {
        const bool found =
            match == Match::Whole ? log.has(Level::Warn, w) : log.has_prefix(Level::Warn, w);
        EXPECT_TRUE(found) << w << "\n" << log.dump();
    }
}

class PolishStreamTest : public ServiceTest {
protected:
    std::future<Result<std::string>> start_session(PcmReceiver rx,
                                                   std::optional<std::string> language = {}) {
        return spawn(run_streaming_polish(runtime, std::move(rx), TOKEN, std::move(language),
                                          finals.callback(), interims.callback(), options()));
    }
};

TEST_F(PolishStreamTest, SendsBase64AudioAndReturnsThePolishedText) {
    start_service({
        Step::wait_text("session.create"),
        Step::text(CREATED),
        Step::wait_text("audio.append"),
        Step::wait_text("audio.append"),
        Step::text(R"({"type":"transcription.partial","transcription":{"text":" hel"}})"),
        Step::text(R"({"type":"transcription.partial","transcription":{"text":""}})"),
        Step::text(R"({"type":"session.created"})"),
        Step::text(final_msg(R"("text":"hello there","start_time":0,"end_time":900)")),
        Step::wait_text("audio.commit"),
        Step::text(
            R"({"type":"polish.result","polish":{"polished_text":"Hello there.","original_text":"hello there"}})"),
        Step::text(final_msg(R"("text":"hello there","start_time":0,"end_time":900)")),
        Step::text(R"({"type":"transcription.partial","transcription":{"text":"late"}})"),
        Step::text(COMPLETED),
    });
    auto [tx, rx] = make_pcm_channel();
    const auto c1 = pattern(3200, 5), c2 = pattern(2134, 6);
    tx.send_blocking(c1);
    tx.send_blocking({});
    tx.send_blocking(c2);
    auto result = start_session(std::move(rx), "fr");
    ASSERT_TRUE(finals.wait_for(1)) << logs.dump();
    tx.close();
    auto text = result.get();
    ASSERT_TRUE(text) << logs.dump();
    EXPECT_EQ(*text, "Hello there.");
    EXPECT_THAT(finals.texts(), ElementsAre("hello there"));
    EXPECT_THAT(interims.texts(), ElementsAre(" hel"));
    ASSERT_TRUE(service->wait_ended(1));
    const auto conn = service->connections().at(0);
    EXPECT_EQ(conn.target, std::string("/polish-service/api/v1/realtime?dt=") + TOKEN +
                               "&platform=huoshan&lang=fr");
    EXPECT_THAT(conn.frames, ElementsAre(text_frame(CREATE), text_frame(append_of(c1)),
                                         text_frame(append_of(c2)), text_frame(COMMIT)));
    for (const auto* line :
         {"Connecting to Polish WebSocket (streaming)...", "Sent session.create (streaming)",
          "Polish partial (stream):  hel", "Polish raw transcription (stream): hello there",
          "Invoking on_final callback: hello there",
          "Recording ended (b64_rx closed), 2 chunks sent", "PCM stream ended (recording stopped)",
          "Sending audio.commit (2 total chunks sent)",
          "Sent audio.commit, waiting for final results...", "Polish result (final): Hello there.",
          "Polish session completed successfully"}) {
        EXPECT_TRUE(logs.has(Level::Info, line)) << line << "\n" << logs.dump();
    }
    EXPECT_EQ(logs.count_message("Polish session completed successfully"), 2u);
    EXPECT_TRUE(logs.has(Level::Info, "Polish unknown event (stream) [session.created]: " +
                                          std::string(CREATED)));
    EXPECT_TRUE(logs.has(Level::Warn,
                         "Polish duplicate transcription.final in Phase 2 (time=0_900): skipped"));
    EXPECT_FALSE(logs.has_prefix(Level::Warn, "Session not confirmed ready"));
}

TEST_F(PolishStreamTest, FirstReplyDecidesOnlyWhetherReadinessIsConfirmed) {
    struct Case {
        std::vector<Step> reply;
        std::vector<std::string> warnings;
    };
    const std::string not_ready = "Session not confirmed ready, but continuing to send audio";
    const std::vector<Case> cases = {
        {{Step::text(R"({"event":"session.created"})")}, {}},
        {{Step::text(final_msg(R"("text":"lost")"))},
         {"Unexpected first message type: transcription.final", not_ready}},
        {{Step::text("[]")}, {"Unexpected first message type: ", not_ready}},
        {{}, {"Timeout waiting for session.created, proceeding anyway...", not_ready}},
        {{Step::ping()}, {"Unexpected session init: Ping(0 bytes)", not_ready}},
    };
    for (const auto& c : cases) {
        std::vector<Step> script = {Step::wait_text("session.create")};
        script.insert(script.end(), c.reply.begin(), c.reply.end());
        script.push_back(Step::wait_text("audio.commit"));
        script.push_back(Step::text(final_msg(R"("text":"kept","start_time":1,"end_time":2)")));
        script.push_back(Step::text(COMPLETED));
        TranscribeLog local;
        start_service(script);
        auto [tx, rx] = make_pcm_channel();
        tx.close();
        auto text = start_session(std::move(rx)).get();
        ASSERT_TRUE(text) << local.dump();
        EXPECT_EQ(*text, "kept");
        expect_warnings(local, c.warnings, Match::Whole);
        EXPECT_TRUE(local.has(Level::Info, "Falling back to raw transcription (streaming)"));
    }
}

TEST_F(PolishStreamTest, FinalTextChoicesFollowTheLatestPolishedAndRawTexts) {
    start_service({
        Step::wait_text("session.create"),
        Step::text(CREATED),
        Step::wait_text("audio.append"),
        Step::text(final_msg(R"("text":"one","start_time":10,"end_time":20)")),
        Step::text(final_msg(R"("text":"dup","start_time":10,"end_time":20)")),
        Step::text(final_msg(R"("text":" two","start_time":20,"end_time":30)")),
        Step::wait_text("audio.commit"),
        Step::text(final_msg(R"("start_time":30,"end_time":40)")),
        Step::text(final_msg(R"("text":"x","start_time":1.5,"end_time":"2")")),
        Step::text(final_msg(R"("text":"y")")),
        Step::text(R"({"type":"transcription.partial","transcription":{"text":"quiet"}})"),
        Step::text(R"({"type":"ERROR","msg":"not an error type"})"),
        Step::text(R"({"event":"session.end"})"),
    });
    auto [tx, rx] = make_pcm_channel();
    tx.send_blocking(pattern(10, 1));
    auto result = start_session(std::move(rx));
    ASSERT_TRUE(finals.wait_for(2)) << logs.dump();
    tx.close();
    auto text = result.get();
    ASSERT_TRUE(text) << logs.dump();
    EXPECT_EQ(*text, "one twox");
    EXPECT_THAT(finals.texts(), ElementsAre("one", "two", "one two", "one twox"));
    EXPECT_TRUE(
        logs.has(Level::Warn, "Polish duplicate transcription.final (time=10_20): skipped"));
    EXPECT_TRUE(logs.has(Level::Warn,
                         "Polish duplicate transcription.final in Phase 2 (time=0_0): skipped"));
    EXPECT_TRUE(logs.has(Level::Info, "Falling back to raw transcription (streaming)"));
    EXPECT_TRUE(
        logs.has(Level::Info, "Polish unknown event (final) [ERROR]: " +
                                  std::string(R"({"type":"ERROR","msg":"not an error type"})")));
    EXPECT_FALSE(logs.mentions("Polish partial (final)")); // debug only
    EXPECT_TRUE(interims.texts().empty());
}

TEST_F(PolishStreamTest, ResultFallsBackFromPolishedToRawToUnpolishedToError) {
    struct Case {
        std::vector<std::string> after_commit;
        std::string expected; // text or error
    };
    const std::vector<Case> cases = {
        {{R"({"type":"polish.result","polish":{"polished_text":"   "}})",
          final_msg(R"("text":"raw"," start_time":1)")},
         ""},
        {{R"({"type":"polish.result","polish":{"polished_text":"P"}})",
          R"({"type":"polish.result","polish":{"polished_text":""}})",
          final_msg(R"("text":" raw ")")},
         "raw"},
        {{R"({"type":"polish.result","polish":{"original_text":"orig "}})"}, "orig"},
        {{R"({"type":"polish.result","polish":{"polished_text":7,"original_text":null}})"},
         "Polish streaming service returned no result (sent 7 audio chunks)"},
    };
    for (const auto& c : cases) {
        std::vector<Step> script = {Step::wait_text("session.create"), Step::text(CREATED),
                                    Step::wait_text("audio.commit")};
        for (const auto& m : c.after_commit) {
            script.push_back(Step::text(m));
        }
        script.push_back(Step::text(COMPLETED));
        start_service(script);
        auto [tx, rx] = make_pcm_channel();
        for (int i = 0; i < 7; ++i) {
            tx.send_blocking(pattern(2, static_cast<std::uint8_t>(i)));
        }
        tx.close();
        auto text = start_session(std::move(rx)).get();
        EXPECT_EQ(text ? *text : text.error().message, c.expected) << logs.dump();
    }
}

TEST_F(PolishStreamTest, ServiceErrorsAndClosesEndOnlyTheirPhase) {
    struct Case {
        std::vector<Step> streaming;
        std::vector<Step> final_phase;
        std::vector<std::string> warnings; // prefixes
    };
    const std::string incomplete = "Polish session ended without completion signal";
    const std::vector<Case> cases = {
        {{Step::text(R"({"type":"Error","message":"quota"})")},
         {Step::text(final_msg(R"("text":"t")")), Step::text(COMPLETED)},
         {R"(Polish service error: quota | raw: {"type":"Error","message":"quota"})"}},
        {{Step::text(R"({"type":"session.completed"})")},
         {Step::text(final_msg(R"("text":"t")")), Step::close(1000, "done")},
         {"Polish WebSocket closed by server", incomplete}},
        {{},
         {Step::text(final_msg(R"("text":"t")")),
          Step::text(R"({"type":"error","polish":{"error":"bad"}})")},
         {R"(Polish service error (final): bad | raw: {"type":"error","polish":{"error":"bad"}})",
          incomplete}},
        {{},
         {Step::text(final_msg(R"("text":"t")")), Step::drop()},
         {"Polish WebSocket read error (final): ", incomplete}},
    };
    for (const auto& c : cases) {
        TranscribeLog local;
        std::vector<Step> script = {Step::wait_text("session.create"), Step::text(CREATED)};
        script.insert(script.end(), c.streaming.begin(), c.streaming.end());
        script.push_back(Step::wait_text("audio.commit"));
        script.insert(script.end(), c.final_phase.begin(), c.final_phase.end());
        start_service(script);
        auto [tx, rx] = make_pcm_channel();
        if (c.streaming.empty()) {
            tx.close();
        }
        auto text = start_session(std::move(rx)).get();
        tx.close();
        ASSERT_TRUE(text) << local.dump();
        EXPECT_EQ(*text, "t");
        expect_warnings(local, c.warnings, Match::Start);
    }
}

TEST_F(PolishStreamTest, ConnectionFailuresAreTheSessionsErrors) {
    // Nothing listens on the port of a service that has just been stopped.
    start_service({});
    TranscribeOptions o = options();
    service.reset();
    auto [tx, rx] = make_pcm_channel();
    auto text =
        spawn(run_streaming_polish(runtime, std::move(rx), TOKEN, std::nullopt, {}, {}, o)).get();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "Failed to connect to Polish WebSocket");
    ASSERT_TRUE(text.error().cause);
    EXPECT_FALSE(text.error().cause->empty());
    EXPECT_FALSE(text.error().text().find(TOKEN) != std::string::npos);
    EXPECT_TRUE(logs.has(Level::Info, "Connecting to Polish WebSocket (streaming)..."));
}

} // namespace
} // namespace quorvel::test
