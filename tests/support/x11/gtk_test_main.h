// The main() of a test program whose tests run on a real GTK: a temp HOME for the whole
// process (GLib reads the home folder once), a private Xvfb, GTK opened on it with no
// input method and no accessibility bridge, then the tests. Everything is taken down, in
// reverse order, when the tests have run.
//
//   int main(int argc, char** argv) { return quorvel::test::run_gtk_tests(argc, argv); }
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace quorvel::test {

class TempHome;
class XvfbServer;

struct GtkTestDesktop {
    const TempHome& home;
    const XvfbServer& xvfb;
};

struct GtkTestOptions {
    std::string home_prefix = "quorvel-gtk-test"; // names the temp HOME's folder
    std::string screen = "1280x1024x24";
    // Runs the tests once GTK is up and returns the exit code; empty: RUN_ALL_TESTS().
    // A program that builds process-wide objects around its tests does it here.
    std::function<int(const GtkTestDesktop&)> run;
};

int run_gtk_tests(int argc, char** argv, const GtkTestOptions& options = {});

} // namespace quorvel::test
