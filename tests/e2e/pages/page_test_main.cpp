// The page tests of one binary share one PageHost: one App and X server per process.
#include "tests/e2e/pages/page_host.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    quorvel::test::install_page_host_environment();
    return RUN_ALL_TESTS();
}
