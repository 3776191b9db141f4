#include "tests/unit/command_bodies/fixture.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace quorvel::testing {
std::filesystem::path g_home;
} // namespace quorvel::testing

int main(int argc, char** argv) {
    // The home folder is read once per process, so it is set before anything asks for it.
    char pattern[] = "/tmp/quorvel-bodies-XXXXXX";
    char* dir = mkdtemp(pattern);
    if (dir == nullptr) {
        return 1;
    }
    quorvel::testing::g_home = dir;
    setenv("HOME", dir, 1);
    setenv("XDG_CONFIG_HOME", (std::string(dir) + "/.config").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::filesystem::remove_all(quorvel::testing::g_home);
    return rc;
}
