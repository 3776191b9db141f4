#include "src/transcribe/endpoints.h"

#include "platform/log/log.h"
#include "platform/random/random_fake.h"
#include "platform/secret_store/secret_store_fake.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

AppSettings with_region(std::string region) {
    AppSettings s = AppSettings::defaults();
    s.server_region = std::move(region);
    return s;
}

TEST(EndpointsTest, RegionPicksTheHostByteForByte) {
    const ServiceHosts hosts{"main.example", "world.example:9443"};
    struct Case {
        std::string region;
        std::string host;
    };
    for (const auto& c : std::vector<Case>{{"global", "world.example:9443"},
                                           {"Global", "main.example"},
                                           {"global ", "main.example"},
                                           {"", "main.example"},
                                           {"default", "main.example"}}) {
        EXPECT_EQ(asr_endpoint_for(with_region(c.region), hosts, std::nullopt),
                  "wss://" + c.host + "/asr/ws")
            << c.region;
        EXPECT_EQ(polish_endpoint_for(with_region(c.region), hosts),
                  "wss://" + c.host + "/polish-service/api/v1/realtime")
            << c.region;
    }
}

TEST(EndpointsTest, LanguageDecidesPathAndQuery) {
    const ServiceHosts hosts{"h", "g"};
    struct Case {
        std::optional<std::string> language;
        std::string url;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "wss://h/asr/ws?dt=T&platform=huoshan"},
        {"auto", "wss://h/asr/ws?dt=T&platform=huoshan"},
        {"AUTO", "wss://h/asr/default/ws?dt=T&platform=huoshan&lang=AUTO"},
        {"", "wss://h/asr/default/ws?dt=T&platform=huoshan&lang="},
        {"en-us", "wss://h/asr/default/ws?dt=T&platform=huoshan&lang=en-us"},
        {"zh-cn-yue", "wss://h/asr/default/ws?dt=T&platform=huoshan&lang=zh-cn-yue"},
        // Inserted unescaped, byte for byte.
        {"a&b=c%20d", "wss://h/asr/default/ws?dt=T&platform=huoshan&lang=a&b=c%20d"},
    };
    for (const auto& c : cases) {
        const auto base = asr_endpoint_for(AppSettings::defaults(), hosts, c.language);
        EXPECT_EQ(connection_url(base, "T", c.language), c.url);
    }
    const auto polish = polish_endpoint_for(AppSettings::defaults(), hosts);
    EXPECT_EQ(connection_url(polish, "t?k", std::string("fr")),
              "wss://h/polish-service/api/v1/realtime?dt=t?k&platform=huoshan&lang=fr");
    EXPECT_EQ(connection_url(polish, "t", std::string("auto")),
              "wss://h/polish-service/api/v1/realtime?dt=t&platform=huoshan");
}

TEST(EndpointsTest, AnOpaqueTokenGoesInByteForByte) {
    // Printable ASCII of every kind a token service hands out: base64, JWT, hex, marks.
    const std::string token = "eyJhbGciOi.J9-_~+/=%2B!$'()*,;:@[]{}|^`<>\"#tok";
    EXPECT_EQ(connection_url("wss://h/asr/ws", token, std::nullopt),
              "wss://h/asr/ws?dt=" + token + "&platform=huoshan");
}

TEST(EndpointsTest, BytesThatCannotStandInTheRequestLineAreRefusedWithoutShowingThem) {
    const std::string secret = "tok-SECRET";
    const std::vector<std::string> bad = {
        "\r\nX-Injected: 1", "a b",         "a\tb", std::string("a\0b", 3), "a\x7f",
        "a\x1b[31m",         "caf\xc3\xa9", "\xff",
    };
    for (const auto& b : bad) {
        auto by_token = connection_url("wss://h/asr/ws", secret + b, std::nullopt);
        ASSERT_FALSE(by_token) << b;
        EXPECT_EQ(by_token.error().text(),
                  "the access token holds a control byte, a space or a non-ASCII byte");
        auto by_language = connection_url("wss://h/asr/default/ws", secret, "en-us" + b);
        ASSERT_FALSE(by_language) << b;
        EXPECT_EQ(by_language.error().text(),
                  "the recognition language holds a control byte, a space or a non-ASCII byte");
        EXPECT_EQ(by_language.error().text().find(secret), std::string::npos);
    }
    // A language that is not sent is not checked.
    EXPECT_TRUE(connection_url("wss://h/asr/ws", secret, std::string("auto")));
}

TEST(EndpointsTest, EachCallReadsTheSettingsAfresh) {
    int reads = 0;
    TranscribeOptions options;
    options.hosts = {"h", "g"};
    options.load_settings = [&] {
        return with_region(++reads % 2 ? "global" : "default");
    };
    EXPECT_EQ(select_asr_endpoint(std::nullopt, options), "wss://g/asr/ws");
    EXPECT_EQ(select_asr_endpoint(std::nullopt, options), "wss://h/asr/ws");
    EXPECT_EQ(select_polish_endpoint(options), "wss://g/polish-service/api/v1/realtime");
    EXPECT_EQ(reads, 3);
}

TEST(EndpointsTest, TheBuildSettingsAreTheDefaultHosts) {
    const ServiceHosts hosts;
    EXPECT_EQ(hosts.default_host, QUORVEL_SPEECH_HOST);
    EXPECT_EQ(hosts.global_host, QUORVEL_SPEECH_HOST_GLOBAL);
}

TEST(EndpointsTest, AccessTokenTellsNoTokenFromAStoreThatFailed) {
    std::vector<std::string> lines;
    log::ScopedObserver observer(
        [&](log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
    auto found = get_access_token(platform::fixed_token_source("abc"));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "abc");
    auto none = get_access_token(platform::fixed_token_source(std::nullopt));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
    EXPECT_TRUE(lines.empty());

    auto failed = get_access_token(
        platform::failing_token_source(Error("Secret Service lookup failed", "no session bus")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(token_store_failure_text(failed.error()),
              "Cannot read the access token: Secret Service lookup failed: no session bus");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Failed to read access token: Secret Service lookup failed: no session bus");
}

TEST(TraceIdTest, IsAVersionFourUuidWithoutHyphens) {
    EXPECT_EQ(platform::make_trace_id(platform::fixed_random_bytes({0x00})),
              "00000000000040008000000000000000");
    EXPECT_EQ(platform::make_trace_id(platform::fixed_random_bytes({0xff})),
              "ffffffffffff4fffbfffffffffffffff");
    EXPECT_EQ(platform::make_trace_id(
                  platform::fixed_random_bytes({0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                                                0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef})),
              "123456789abc4ef08123456789abcdef");
    const std::string a = platform::make_trace_id(platform::os_random_bytes);
    const std::string b = platform::make_trace_id(platform::os_random_bytes);
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(a[12], '4');
    EXPECT_NE(std::string("89ab").find(a[16]), std::string::npos);
}

} // namespace
} // namespace quorvel
