// The program's own file: a running stand-in whose file is replaced or removed under it,
// and the install layouts it can run from.
#include "shell/program_file.h"
#include "tests/support/desktop/desktop.h"

#include <fstream>
#include <gtest/gtest.h>

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A copy of sleep(1) running from `path`.
test::ChildProcess run_stand_in(const fs::path& path, const fs::path& output) {
    fs::create_directories(path.parent_path());
    fs::copy_file("/bin/sleep", path);
    auto child = test::ChildProcess::spawn({path.string(), "60"}, {{"PATH", "/usr/bin:/bin"}},
                                           output, "stand-in");
    EXPECT_TRUE(child) << child.error().text();
    return std::move(*child);
}

fs::path exe_link(const test::ChildProcess& child) {
    return "/proc/" + std::to_string(child.pid()) + "/exe";
}

TEST(ProgramFile, AReplacedOrRemovedFileIsStillNamedByItsPlace) {
    test::TempDir root;
    const fs::path program = root.path() / "usr" / "bin" / "quorvel";
    test::ChildProcess running = run_stand_in(program, root.path());
    // Until its exec, the child is still a copy of this test.
    ASSERT_TRUE(test::wait_until(
        [&] {
            auto now = executable_behind(exe_link(running));
            return now && *now == program;
        },
        5s));

    // An upgrade renames a new file over it: the kernel now says "... (deleted)".
    std::ofstream(root.path() / "new") << "#!/bin/sh\n";
    fs::rename(root.path() / "new", program);
    ASSERT_TRUE(fs::read_symlink(exe_link(running)).string().ends_with(" (deleted)"));
    auto replaced = executable_behind(exe_link(running));
    ASSERT_TRUE(replaced) << replaced.error().text();
    EXPECT_EQ(*replaced, program);

    fs::remove(program);
    auto removed = executable_behind(exe_link(running));
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_EQ(*removed, program);
    running.stop();
}

TEST(ProgramFile, AFileReallyNamedDeletedKeepsItsName) {
    test::TempDir root;
    const fs::path odd = root.path() / "quorvel (deleted)";
    std::ofstream(odd) << "x";
    fs::create_symlink(odd, root.path() / "link");
    auto named = executable_behind(root.path() / "link");
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, odd);
    EXPECT_FALSE(executable_behind(root.path() / "missing"));
}

TEST(ProgramFile, OnlyAProgramBesideItsDesktopEntryIsInstalled) {
    test::TempDir root;
    const fs::path prefix = root.path() / "usr";
    const fs::path entry = prefix / "share" / "applications" / "com.quorvel.app.desktop";
    fs::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\n";
    fs::create_directories(root.path() / "opt" / "share" / "applications" /
                           "com.quorvel.app.desktop"); // a folder, not an entry
    struct Case {
        fs::path program;
        std::optional<fs::path> entry;
    };
    const std::vector<Case> cases = {
        {prefix / "bin" / "quorvel", entry},
        {prefix / "bin" / "renamed", entry},
        {root.path() / "build" / "default" / "src" / "quorvel", std::nullopt},
        {prefix / "libexec" / "quorvel", std::nullopt},
        {root.path() / "opt" / "bin" / "quorvel", std::nullopt},
        {root.path() / "other" / "bin" / "quorvel", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(installed_desktop_entry(c.program, "com.quorvel.app"), c.entry) << c.program;
    }
    EXPECT_EQ(installed_desktop_entry(prefix / "bin" / "quorvel", "org.other.app"), std::nullopt);
}

} // namespace
} // namespace quorvel::shell
