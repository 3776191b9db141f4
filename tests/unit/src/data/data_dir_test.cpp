#include "src/data/data_dir.h"

#include "platform/log/log.h"
#include "src/data/fatal.h"
#include "tests/support/common/temp_home_test.h"

#include <csignal>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

constexpr std::string_view MIGRATING = "Migrating data from ~/.brackwen/ to ~/.quorvel/...";

class DataDirTest : public test::TempHomeTest {
protected:
    fs::path old_dir() const { return dir() / ".brackwen"; }

    // resolve_data_dir() with the records it logged.
    fs::path resolve(std::vector<std::string>& logged) {
        log::ScopedObserver observer(
            [&](log::Level level, std::string_view target, std::string_view message) {
                logged.push_back(fmt::format("{}|{}|{}", log::level_word(level), target, message));
            });
        return resolve_data_dir();
    }
};

TEST_F(DataDirTest, OnlyTheOldFolderIsMovedIntoPlace) {
    write_file(old_dir() / "settings.json", "{\"language\":\"en\"}");
    write_file(old_dir() / "history.db", "db");
    std::vector<std::string> logged;
    EXPECT_EQ(resolve(logged), data_dir());
    EXPECT_EQ(logged, std::vector<std::string>{fmt::format("INFO|quorvel_lib|{}", MIGRATING)});
    EXPECT_FALSE(fs::exists(old_dir()));
    EXPECT_EQ(read_file(data_dir() / "settings.json"), "{\"language\":\"en\"}");
    EXPECT_EQ(read_file(data_dir() / "history.db"), "db");

    logged.clear();
    EXPECT_EQ(resolve(logged), data_dir()); // once in place, nothing more happens
    EXPECT_TRUE(logged.empty());
}

TEST_F(DataDirTest, BothFoldersLeaveTheOldOneUntouched) {
    write_file(old_dir() / "settings.json", "old");
    write_file(data_dir() / "settings.json", "new");
    std::vector<std::string> logged;
    EXPECT_EQ(resolve(logged), data_dir());
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(read_file(old_dir() / "settings.json"), "old");
    EXPECT_EQ(read_file(data_dir() / "settings.json"), "new");
}

TEST_F(DataDirTest, NeitherFolderCreatesNothing) {
    std::vector<std::string> logged;
    EXPECT_EQ(resolve(logged), data_dir());
    EXPECT_TRUE(logged.empty());
    EXPECT_TRUE(fs::is_empty(dir()));
}

TEST_F(DataDirTest, OldPlainFileIsMovedAllTheSame) {
    write_file(old_dir(), "not a folder");
    std::vector<std::string> logged;
    EXPECT_EQ(resolve(logged), data_dir());
    EXPECT_EQ(logged.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(data_dir()));
    EXPECT_FALSE(fs::exists(old_dir()));
}

TEST_F(DataDirTest, FollowsHomeAtEveryCall) {
    const fs::path other = dir() / "\xC3\xBC"
                                   "ber \xE6\x97\xA5\xE6\x9C\xAC";
    fs::create_directories(other);
    ::setenv("HOME", other.c_str(), 1);
    EXPECT_EQ(resolve_data_dir(), other / ".quorvel");
    EXPECT_EQ(profile_dir(), other);
}

TEST_F(DataDirTest, EmptyHomeIsFatal) {
    ::setenv("HOME", "", 1);
    EXPECT_DEATH(resolve_data_dir(), "^Cannot determine home directory\n$");
}

TEST(Fatal, WritesMessageAndErrorThenAborts) {
    EXPECT_DEATH(fatal("Failed to init history DB", Error("disk I/O error")),
                 "^Failed to init history DB: disk I/O error\n$");
    EXPECT_DEATH(fatal("Failed", Error("step", "cause")), "^Failed: step: cause\n$");
    EXPECT_EXIT(fatal("Cannot determine home directory"), ::testing::KilledBySignal(SIGABRT),
                "^Cannot determine home directory\n$");
}

} // namespace
} // namespace quorvel
