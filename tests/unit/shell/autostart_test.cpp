// The start-at-login entry on a temp config folder.
#include "shell/autostart.h"
#include "tests/support/desktop/desktop.h"

#include <cstdlib>
#include <fstream>
#include <glib.h>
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

// The program a session starts from an entry, read the way GLib's launcher reads it: the
// key file's string escapes, then the shell-like quoting, then the "%%" field code.
std::optional<std::vector<std::string>> launched_argv(const std::filesystem::path& entry) {
    GKeyFile* file = g_key_file_new();
    std::optional<std::vector<std::string>> argv;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        gchar** parsed = nullptr;
        if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &parsed, nullptr)) {
            argv.emplace();
            for (gchar** arg = parsed; *arg != nullptr; ++arg) {
                std::string text = *arg;
                for (auto at = text.find("%%"); at != std::string::npos;
                     at = text.find("%%", at + 1)) {
                    text.erase(at, 1);
                }
                argv->push_back(text);
            }
            g_strfreev(parsed);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return argv;
}

std::string validation_of(const std::filesystem::path& entry) {
    const std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        if (pclose(pipe) != 0 && output.empty()) {
            output = "desktop-file-validate failed";
        }
    }
    return output;
}

TEST(Autostart, AnyProgramPathIsStartedAsItIsAndTheEntryIsValid) {
    const std::vector<std::string> programs = {
        "/usr/bin/quorvel",
        "/opt/Quorvel dir/quorvel",
        "/home/ann/100% sure/quorvel",
        "/home/ann/$HOME/`x`/quorvel",
        "/home/ann/say \"hi\"/quorvel",
        "/home/ann/back\\slash/quorvel",
        "/home/ann/it's;a|b&c<d>~*?#()/quorvel",
        "/home/ann/Programme/Überall 日本/quorvel",
    };
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        test::TempDir home;
        const auto entry = home.path() / "autostart" / "com.quorvel.app.desktop";
        AutostartManager manager(entry, "Quorvel", program);
        ASSERT_TRUE(manager.enable());
        EXPECT_EQ(validation_of(entry), "") << read(entry);
        EXPECT_EQ(launched_argv(entry), (std::vector<std::string>{program})) << read(entry);
        EXPECT_EQ(read(entry).find("Icon="), std::string::npos) << "no icon of its own";
    }
}

TEST(Autostart, AnInstalledProgramsEntryNamesItsIcon) {
    test::TempDir home;
    const auto entry = home.path() / "autostart" / "com.quorvel.app.desktop";
    AutostartManager manager(entry, "Quorvel", "/usr/bin/quorvel", "com.quorvel.app");
    ASSERT_TRUE(manager.enable());
    EXPECT_NE(read(entry).find("\nIcon=com.quorvel.app\n"), std::string::npos) << read(entry);
    EXPECT_EQ(validation_of(entry), "");
    EXPECT_TRUE(enabled(manager));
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
