// The WSS client against the loopback service: trust, host names, frames, time limits.
#include "platform/websocket/websocket.h"
#include "src/transcribe/asr_stream.h"
#include "tests/integration/src/transcribe/service_fixture.h"

#include <gmock/gmock.h>

namespace quorvel::test {
namespace {

namespace ws = platform::ws;
using ::testing::ElementsAre;

class WebSocketTest : public ServiceTest {
protected:
    Result<std::string> connect_only(const std::string& host) {
        return spawn(probe("wss://" + host + "/probe?dt=" + std::string(TOKEN))).get();
    }
    static boost::asio::awaitable<Result<std::string>> probe(std::string url) {
        auto connection = co_await ws::connect(url);
        if (!connection) {
            co_return std::unexpected(connection.error());
        }
        co_return std::to_string(connection->status);
    }
};

TEST_F(WebSocketTest, TrustsOnlyTheSystemStoreAndTheNamedHost) {
    struct Case {
        const CertPair* cert;
        bool by_name;
        bool ok;
    };
    const std::vector<Case> cases = {
        {&pki().server, false, true},
        {&pki().server, true, true},
        {&pki().localhost_only, true, true},
        {&pki().localhost_only, false, false}, // certificate names localhost, URL says 127.0.0.1
        {&pki().other_ca, false, false},       // signed by a CA the store does not hold
        {&pki().other_ca, true, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        start_service({}, *c.cert);
        auto result = connect_only(c.by_name ? service->name_host() : service->ip_host());
        EXPECT_EQ(result.has_value(), c.ok) << i;
        if (result) {
            EXPECT_EQ(*result, "101");
            EXPECT_EQ(service->connections().at(0).target, std::string("/probe?dt=") + TOKEN);
        } else {
            EXPECT_NE(result.error().text().find("certificate verify failed"), std::string::npos)
                << result.error().text();
            EXPECT_EQ(result.error().text().find(TOKEN), std::string::npos);
            ASSERT_TRUE(service->wait_ended(1));
            EXPECT_TRUE(service->connections().at(0).tls_failed) << i;
        }
    }
}

TEST_F(WebSocketTest, StreamingSessionWithAnUntrustedServiceFailsToConnect) {
    start_service({}, pki().other_ca);
    auto [tx, rx] = make_pcm_channel();
    auto result =
        spawn(run_streaming_asr(runtime, std::move(rx), TOKEN, std::nullopt, {}, {}, options()))
            .get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Failed to connect to ASR WebSocket (streaming)");
    EXPECT_TRUE(logs.has_prefix(log::Level::Error, "ASR WebSocket (streaming) connect error: "));
    EXPECT_TRUE(logs.mentions("certificate verify failed"));
}

TEST_F(WebSocketTest, DeliversFramesInOrderAndAnswersEachPingExactlyOnce) {
    start_service({Step::wait_text("go"), Step::text("t1"), Step::ping("abc"), Step::binary("b1"),
                   Step::ping(), Step::wait_text("done"), Step::close(1001, "away")});
    auto run = [this]() -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> seen;
        auto connection = co_await ws::connect("wss://" + service->ip_host() + "/x");
        if (!connection) {
            seen.push_back("connect failed: " + connection.error().text());
            co_return seen;
        }
        // Nothing arrives before the client has spoken: the wait runs out, the read goes on.
        auto none = co_await connection->receiver.next_for(std::chrono::milliseconds(50));
        seen.push_back(none ? ws::describe(*none) : "timeout");
        (void)co_await connection->sender.send_text("go");
        for (int i = 0; i < 4; ++i) {
            auto item = co_await connection->receiver.next();
            seen.push_back(ws::describe(item));
        }
        (void)co_await connection->sender.send_text("done");
        for (;;) {
            auto item = co_await connection->receiver.next();
            seen.push_back(ws::describe(item));
            if (!std::holds_alternative<ws::Frame>(item)) {
                break;
            }
        }
        // After the end every read reports the end again.
        auto after_end = co_await connection->receiver.next();
        seen.push_back(ws::describe(after_end));
        co_return seen;
    };
    const auto seen = spawn(run()).get();
    EXPECT_THAT(seen,
                ElementsAre("timeout", "Text(2 bytes)", "Ping(3 bytes)", "Binary(2 bytes)",
                            "Ping(0 bytes)", "Close(1001 \"away\")", "StreamEnd", "StreamEnd"));
    ASSERT_TRUE(service->wait_ended(1));
    const auto got = frames();
    using K = ReceivedFrame::Kind;
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], text_frame("go"));
    EXPECT_EQ(got[1], (ReceivedFrame{K::Pong, "abc"}));
    EXPECT_EQ(got[2], (ReceivedFrame{K::Pong, ""}));
    EXPECT_EQ(got[3], text_frame("done"));
}

TEST_F(WebSocketTest, RefusesATargetThatWouldBreakTheRequestLineBeforeSendingAnything) {
    start_service({});
    const std::string base = "wss://" + service->ip_host() + "/probe?dt=" + TOKEN;
    const std::vector<std::string> tails = {" HTTP/1.1\r\nX-Injected: 1\r\nX-Pad: x",
                                            "\r\nX-Injected: 1",
                                            " x",
                                            "\tx",
                                            std::string("\0x", 2),
                                            "\x7f",
                                            "\xc3\xa9"};
    for (const auto& tail : tails) {
        auto refused = spawn(probe(base + tail)).get();
        ASSERT_FALSE(refused) << tail;
        EXPECT_EQ(refused.error().text(), "URL holds a control byte, a space or a non-ASCII byte");
    }
    // The first connection the service sees is the ordinary one made after them.
    auto accepted = spawn(probe(base + "&lang=zh-cn-yue")).get();
    ASSERT_TRUE(accepted) << accepted.error().text();
    const auto connections = service->connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].target, std::string("/probe?dt=") + TOKEN + "&lang=zh-cn-yue");
    for (const auto& [name, value] : connections[0].headers) {
        EXPECT_FALSE(name.starts_with("X-")) << name;
    }
}

TEST_F(WebSocketTest, RejectsUrlsThatAreNotWss) {
    for (const char* url : {"ws://localhost/x", "https://localhost/x", "wss://", "wss://:443/x",
                            "wss://host:port/x", "wss://user@host/x"}) {
        EXPECT_FALSE(ws::parse_wss_url(url)) << url;
    }
    auto parsed = ws::parse_wss_url("wss://example.org:8443/asr/ws?dt=a&b=c");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->host, "example.org");
    EXPECT_EQ(parsed->port, "8443");
    EXPECT_EQ(parsed->authority, "example.org:8443");
    EXPECT_EQ(parsed->target, "/asr/ws?dt=a&b=c");
    auto bare = ws::parse_wss_url("wss://example.org?q=1");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->port, "443");
    EXPECT_EQ(bare->target, "/?q=1");
}

} // namespace
} // namespace quorvel::test
