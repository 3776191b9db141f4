// The start-at-login entry on a temp config folder.
#include "shell/autostart.h"
#include "tests/support/desktop/desktop.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace quorvel::shell {
namespace {

bool enabled(const AutostartManager& manager) {
    auto state = manager.is_enabled();
    EXPECT_TRUE(state) << state.error().text();
    return state && *state;
}

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
    test::TempDir home;
    const auto entry = home.path() / ".config" / "autostart" / "com.quorvel.app.desktop";
    AutostartManager manager(entry, "Quorvel", "/opt/Quorvel dir/quorvel");
    ASSERT_FALSE(enabled(manager));

    ASSERT_TRUE(manager.enable());
    EXPECT_TRUE(enabled(manager));
    const std::string text = read(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(text.find("Name=Quorvel\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"/opt/Quorvel dir/quorvel\"\n"), std::string::npos);

    ASSERT_TRUE(manager.enable()); // enabling twice is no error
    ASSERT_TRUE(manager.disable());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(enabled(manager));
    EXPECT_TRUE(manager.disable()); // nothing to remove is no error
}

TEST(Autostart, AHiddenEntryIsNotEnabled) {
    test::TempDir home;
    const auto entry = home.path() / "autostart" / "x.desktop";
    std::filesystem::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nHidden=true\n";
    AutostartManager manager(entry, "Quorvel", "/usr/bin/quorvel");
    EXPECT_FALSE(enabled(manager));
}

TEST(Autostart, FailuresCarryTheirStep) {
    test::TempDir home;
    // A file where the autostart folder should be.
    std::ofstream(home.path() / "autostart") << "not a folder";
    AutostartManager manager(home.path() / "autostart" / "x.desktop", "Quorvel",
                             "/usr/bin/quorvel");
    auto enabled = manager.enable();
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error().message, "Failed to create the autostart folder");

    // A folder where the entry should be: cannot be replaced by a file.
    const auto entry = home.path() / "cfg" / "x.desktop";
    std::filesystem::create_directories(entry / "inner");
    AutostartManager blocked(entry, "Quorvel", "/usr/bin/quorvel");
    auto written = blocked.enable();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Failed to write the autostart entry");
    auto removed = blocked.disable();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, "Failed to remove the autostart entry");
}

} // namespace
} // namespace quorvel::shell
