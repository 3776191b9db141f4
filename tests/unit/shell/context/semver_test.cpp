#include "shell/context/context.h"

#include <gtest/gtest.h>

namespace quorvel::shell {
namespace {

TEST(SemVer, ParsesAndRejects) {
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t major, minor, patch;
        const char* pre;
        const char* build;
    };
    const Case cases[] = {
        {"0.2.5", true, 0, 2, 5, "", ""},
        {"v1.10.0", true, 1, 10, 0, "", ""},
        {"1.2.3-rc.1", true, 1, 2, 3, "rc.1", ""},
        {"1.2.3-beta+exp.sha.5114f85", true, 1, 2, 3, "beta", "exp.sha.5114f85"},
        {"1.2.3+build", true, 1, 2, 3, "", "build"},
        {"1.2", false, 0, 0, 0, "", ""},
        {"1.2.3.4", false, 0, 0, 0, "", ""},
        {"01.2.3", false, 0, 0, 0, "", ""},
        {"1.2.x", false, 0, 0, 0, "", ""},
        {"1.2.3-", false, 0, 0, 0, "", ""},
        {"1.2.3-01", false, 0, 0, 0, "", ""},
        {"1.2.3-a..b", false, 0, 0, 0, "", ""},
        {"", false, 0, 0, 0, "", ""},
        {"99999999999999999999.0.0", false, 0, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        auto v = SemVer::parse(c.text);
        ASSERT_EQ(v.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v->major, c.major) << c.text;
            EXPECT_EQ(v->minor, c.minor);
            EXPECT_EQ(v->patch, c.patch);
            EXPECT_EQ(v->pre, c.pre);
            EXPECT_EQ(v->build, c.build);
        }
    }
}

TEST(SemVer, OrdersByPrecedence) {
    // Each strictly below the next (semver.org's example chain and more).
    const char* chain[] = {"0.2.5",       "0.2.6",         "0.10.0",
                           "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        auto a = *SemVer::parse(chain[i]);
        auto b = *SemVer::parse(chain[i + 1]);
        EXPECT_LT(a, b) << chain[i] << " < " << chain[i + 1];
        EXPECT_GT(b, a);
    }
    EXPECT_EQ(*SemVer::parse("1.0.0+a"), *SemVer::parse("1.0.0+b"));
    EXPECT_EQ(SemVer::parse("1.2.3-rc.1+b7")->text(), "1.2.3-rc.1+b7");
}

} // namespace
} // namespace quorvel::shell
