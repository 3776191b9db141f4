// What the upgrade request carries, for each of the four sessions against the loopback
// service: ordinary tokens and languages byte for byte; a value that would break the request
// line (and so add header lines to the request) refused before any byte is sent, with the
// session's connect failure, which is what the dictation or the retry then ends with.
#include "src/transcribe/asr_stream.h"
#include "src/transcribe/polish_stream.h"
#include "src/transcribe/recording.h"
#include "tests/integration/src/transcribe/service_fixture.h"

namespace quorvel::test {
namespace {

enum class Session { StreamingAsr, StreamingPolish, RecordingAsr, RecordingPolish };

struct SessionCase {
    const char* name;
    Session session;
    const char* connect_failure; // the message the session ends with
    bool asr;                    // its path depends on the language
};

void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectionUrlTest : public ServiceTest, public ::testing::WithParamInterface<SessionCase> {
protected:
    Result<std::string> run(std::string token, std::optional<std::string> language) {
        auto [tx, rx] = make_pcm_channel();
        tx.close();
        auto wav = make_wav(16000, pattern(64, 1));
        switch (GetParam().session) {
        case Session::StreamingAsr:
            return spawn(run_streaming_asr(runtime, std::move(rx), std::move(token),
                                           std::move(language), {}, {}, options()))
                .get();
        case Session::StreamingPolish:
            return spawn(run_streaming_polish(runtime, std::move(rx), std::move(token),
                                              std::move(language), {}, {}, options()))
                .get();
        case Session::RecordingAsr:
            return spawn(transcribe_recording_asr(std::move(wav), std::move(token),
                                                  std::move(language), options()))
                .get();
        case Session::RecordingPolish:
            return spawn(transcribe_recording_polish(std::move(wav), std::move(token),
                                                     std::move(language), options()))
                .get();
        }
        return fail("unknown session");
    }

    std::string path(const std::optional<std::string>& language) const {
        if (!GetParam().asr) {
            return "/polish-service/api/v1/realtime";
        }
        return !language || *language == "auto" ? "/asr/ws" : "/asr/default/ws";
    }
};

TEST_P(ConnectionUrlTest, OrdinaryValuesArriveByteForByteAndBreakingOnesNeverLeave) {
    start_service({Step::close()});
    const std::string token_reason =
        "the access token holds a control byte, a space or a non-ASCII byte";
    const std::string language_reason =
        "the recognition language holds a control byte, a space or a non-ASCII byte";
    struct Refused {
        std::string token;
        std::optional<std::string> language;
        const std::string& reason;
    };
    // The first two would make a well-formed request with an extra header line.
    const std::vector<Refused> refused = {
        {TOKEN, "en-us HTTP/1.1\r\nX-Injected: 1\r\nX-Pad: x", language_reason},
        {std::string(TOKEN) + " HTTP/1.1\r\nX-Injected: 1\r\nX-Pad: x", "en-us", token_reason},
        {TOKEN, "en-us\r\nX-Injected: 1", language_reason},
        {TOKEN, "en us", language_reason},
        {TOKEN, "\xe7\xb2\xa4\xe8\xaf\xad", language_reason},
        {std::string(TOKEN) + "\n", std::nullopt, token_reason},
        {std::string(TOKEN) + "\x7f", "auto", token_reason},
    };
    for (const auto& r : refused) {
        auto result = run(r.token, r.language);
        ASSERT_FALSE(result) << *result;
        EXPECT_EQ(result.error().message, GetParam().connect_failure);
        EXPECT_TRUE(result.error().text().find(r.reason) != std::string::npos ||
                    logs.mentions(r.reason))
            << result.error().text() << "\n"
            << logs.dump();
        EXPECT_EQ(result.error().text().find(TOKEN), std::string::npos);
    }

    struct Ordinary {
        std::string token;
        std::optional<std::string> language;
        std::string query;
    };
    const std::string opaque = "eyJ0eXAi.OiJKV1Q-_~+/=%2B!*'()";
    const std::vector<Ordinary> ordinary = {
        {TOKEN, "zh-cn-yue", std::string("?dt=") + TOKEN + "&platform=huoshan&lang=zh-cn-yue"},
        {TOKEN, "", std::string("?dt=") + TOKEN + "&platform=huoshan&lang="},
        {opaque, std::nullopt, "?dt=" + opaque + "&platform=huoshan"},
    };
    for (const auto& o : ordinary) {
        (void)run(o.token, o.language);
    }
    // Every refused value came first: had any of them reached the service, its connection
    // would stand before these.
    ASSERT_TRUE(service->wait_ended(ordinary.size()));
    const auto connections = service->connections();
    ASSERT_EQ(connections.size(), ordinary.size());
    for (std::size_t i = 0; i < ordinary.size(); ++i) {
        EXPECT_EQ(connections[i].target, path(ordinary[i].language) + ordinary[i].query);
        for (const auto& [name, value] : connections[i].headers) {
            EXPECT_FALSE(name.starts_with("X-")) << name << ": " << value;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EverySession, ConnectionUrlTest,
    ::testing::Values(SessionCase{"StreamingAsr", Session::StreamingAsr,
                                  "Failed to connect to ASR WebSocket (streaming)", true},
                      SessionCase{"StreamingPolish", Session::StreamingPolish,
                                  "Failed to connect to Polish WebSocket", false},
                      SessionCase{"RecordingAsr", Session::RecordingAsr,
                                  "Failed to connect to ASR WebSocket", true},
                      SessionCase{"RecordingPolish", Session::RecordingPolish,
                                  "Failed to connect to Polish WebSocket", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvel::test
