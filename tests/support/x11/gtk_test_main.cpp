#include "tests/support/x11/gtk_test_main.h"

#include "tests/support/common/temp_home.h"
#include "tests/support/x11/target_window.h"
#include "tests/support/x11/xvfb.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace quorvel::test {

int run_gtk_tests(int argc, char** argv, const GtkTestOptions& options) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before anything asks GLib for the home folder.
    TempHome home(options.home_prefix);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    auto xvfb = XvfbServer::start(options.screen);
    if (!xvfb) {
        std::fprintf(stderr, "cannot start Xvfb: %s\n", xvfb.error().text().c_str());
        return 1;
    }
    if (!init_gtk(xvfb->display())) {
        std::fprintf(stderr, "cannot initialise GTK on %s\n", xvfb->display().c_str());
        return 1;
    }
    const GtkTestDesktop desktop{home, *xvfb};
    return options.run ? options.run(desktop) : RUN_ALL_TESTS();
}

} // namespace quorvel::test
