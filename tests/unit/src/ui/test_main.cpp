#include "tests/support/common/temp_home.h"
#include "tests/unit/src/ui/fixture.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace quorvel::testing {
std::filesystem::path g_home;
} // namespace quorvel::testing

int main(int argc, char** argv) {
    // The home folder is read once per process, so it is set before anything asks for it.
    quorvel::test::TempHome home("quorvel-ui");
    quorvel::testing::g_home = home.path();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
