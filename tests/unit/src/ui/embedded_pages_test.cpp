// The pages compiled into the program come from this build's page build, which was handed
// the build's own settings: the settings view's placeholder and fallback web page are the
// page the native side opens for an empty web_url.
#include "build_config.h"
#include "src/ui/embedded_pages.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(EmbeddedPagesTest, CarryTheDefaultWebPageOfTheProgram) {
    const shell::EmbeddedPageTable table = embedded_page_table();
    const std::string_view default_web_url = build_config::DEFAULT_WEB_URL;
    int scripts_with_it = 0;
    int scripts = 0;
    for (const auto& entry : table.list()) {
        if (!entry.path.ends_with(".js")) {
            continue;
        }
        ++scripts;
        const auto plain = table.lookup(entry.path);
        ASSERT_TRUE(plain) << entry.path;
        const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
        if (text.find(default_web_url) != std::string_view::npos) {
            ++scripts_with_it;
        }
        // The page tests' stand-in never reaches a build.
        EXPECT_EQ(text.find("default-web-url.invalid"), std::string_view::npos) << entry.path;
    }
    ASSERT_GT(scripts, 0) << "no pages were built into the table";
    EXPECT_GE(scripts_with_it, 1) << default_web_url;
}

} // namespace
} // namespace quorvel
