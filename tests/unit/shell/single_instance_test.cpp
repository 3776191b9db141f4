// The single-instance lock and hand-over on a temp runtime folder. The first instance
// listens on this thread's GLib main loop; later starts run on other threads, as another
// process would, while the loop turns.
#include "shell/single_instance.h"
#include "tests/support/desktop/desktop.h"

#include <fcntl.h>
#include <future>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace quorvel::shell {
namespace {

using Outcome = SingleInstance::Outcome;

template <typename T> T turn_loop_until_ready(std::future<T>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        g_main_context_iteration(nullptr, FALSE);
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "timed out";
            std::abort();
        }
    }
    return done.get();
}

TEST(SingleInstance, SecondStartHandsItsCommandLineToTheFirst) {
    test::TempDir runtime;
    std::vector<std::vector<std::string>> received_args;
    std::vector<std::string> received_cwd;
    auto first = SingleInstance::acquire(runtime.path(), "com.quorvel.app", {"quorvel"},
                                         [&](std::vector<std::string> args, std::string cwd) {
                                             received_args.push_back(std::move(args));
                                             received_cwd.push_back(std::move(cwd));
                                         });
    ASSERT_TRUE(first);
    ASSERT_EQ(first->first, Outcome::Primary);
    EXPECT_TRUE(std::filesystem::exists(runtime.path() / "com.quorvel.app-sim"));
    EXPECT_TRUE(std::filesystem::exists(runtime.path() / "com.quorvel.app-siw"));

    auto second = std::async(std::launch::async, [&] {
        auto r = SingleInstance::acquire(runtime.path(), "com.quorvel.app",
                                         {"/usr/bin/quorvel", "--flag", "a b"}, nullptr);
        return r ? r->first : Outcome::Unclaimed;
    });
    EXPECT_EQ(turn_loop_until_ready(second), Outcome::HandedOver);
    ASSERT_TRUE(test::wait_until(
        [&] {
            g_main_context_iteration(nullptr, FALSE);
            return !received_args.empty();
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(received_args[0], (std::vector<std::string>{"/usr/bin/quorvel", "--flag", "a b"}));
    char* cwd = g_get_current_dir();
    EXPECT_EQ(received_cwd[0], cwd);
    g_free(cwd);

    // After the first instance ends, the next start is the first again.
    first->second.reset();
    auto third = SingleInstance::acquire(runtime.path(), "com.quorvel.app", {"quorvel"}, nullptr);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->first, Outcome::Primary);
}

TEST(SingleInstance, LockTakenButNobodyListeningStartsNormally) {
    test::TempDir runtime;
    const int fd = open((runtime.path() / "com.quorvel.app-sim").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    auto start = SingleInstance::acquire(runtime.path(), "com.quorvel.app", {"quorvel"}, nullptr);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->first, Outcome::Unclaimed);
    close(fd);
}

TEST(SingleInstance, MessageSplitsOnBars) {
    auto [cwd, args] = SingleInstance::parse_message("/home/u|quorvel|x");
    EXPECT_EQ(cwd, "/home/u");
    EXPECT_EQ(args, (std::vector<std::string>{"quorvel", "x"}));
    auto [cwd2, args2] = SingleInstance::parse_message("/only");
    EXPECT_EQ(cwd2, "/only");
    EXPECT_TRUE(args2.empty());
}

} // namespace
} // namespace quorvel::shell
