#include "src/transcribe/recognition_choice.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace {

struct Case {
    const char* region;
    const char* language;
    // The store: a token, none (nullptr), or failing.
    const char* token;
    bool store_fails;
    // Expected: a site, or the error's message.
    std::optional<RecognitionSite> site;
    const char* error;
    bool store_asked;
};

constexpr auto SERVICE = RecognitionSite::Service;
constexpr auto DEVICE = RecognitionSite::Device;

TEST(RecognitionChoice, RegionTokenAndLanguageDecideWhereSpeechIsRecognised) {
    const std::vector<Case> cases = {
        {"default", "auto", "t0k", false, SERVICE, nullptr, true},
        {"global", "de-de", "t0k", false, SERVICE, nullptr, true},
        {"default", "auto", nullptr, false, DEVICE, nullptr, true},
        {"default", "en-us", "", false, DEVICE, nullptr, true},
        {"global", "auto", nullptr, false, DEVICE, nullptr, true},
        {"", "auto", nullptr, false, DEVICE, nullptr, true},
        {"default", "zh-cn", nullptr, false, std::nullopt, ENGLISH_ONLY_TEXT, true},
        {"default", "", nullptr, false, std::nullopt, ENGLISH_ONLY_TEXT, true},
        {"default", "EN-US", nullptr, false, std::nullopt, ENGLISH_ONLY_TEXT, true},
        {"device", "auto", "t0k", false, DEVICE, nullptr, false},
        {"device", "en-us", nullptr, true, DEVICE, nullptr, false},
        {"device", "de-de", "t0k", false, std::nullopt, ENGLISH_ONLY_TEXT, false},
        {"Device", "auto", "t0k", false, SERVICE, nullptr, true},
        {"device ", "auto", nullptr, false, DEVICE, nullptr, true},
        {"default", "auto", nullptr, true, std::nullopt,
         "Cannot read the access token: Secret Service lookup failed: locked", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.region) + " / " + c.language + " / " +
                     (c.token ? c.token : "(none)") + (c.store_fails ? " / store fails" : ""));
        AppSettings settings = AppSettings::defaults();
        settings.server_region = c.region;
        settings.language = c.language;
        bool asked = false;
        const platform::TokenSource tokens = [&]() -> Result<std::optional<std::string>> {
            asked = true;
            if (c.store_fails) {
                return fail("Secret Service lookup failed", "locked");
            }
            return c.token ? std::optional<std::string>(c.token) : std::nullopt;
        };
        const auto choice = choose_recognition(settings, tokens);
        EXPECT_EQ(asked, c.store_asked);
        if (c.site) {
            ASSERT_TRUE(choice) << choice.error().text();
            EXPECT_EQ(choice->site, *c.site);
            EXPECT_EQ(choice->token, *c.site == SERVICE ? c.token : "");
        } else {
            ASSERT_FALSE(choice);
            EXPECT_EQ(choice.error().message, c.error);
        }
    }
}

} // namespace
} // namespace quorvel
