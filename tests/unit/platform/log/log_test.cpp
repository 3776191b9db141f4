#include "platform/log/log.h"
#include "platform/log/log_file.h"

#include "tests/support/common/temp_home_test.h"

#include <chrono>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace quorvel::log {
namespace {

using namespace std::chrono;
using test::read_file;
using test::write_file;

// 2026-12-14 08:05:09 UTC.
const system_clock::time_point FIXED_TIME = sys_days{year{2026} / 12 / 14} + 8h + 5min + 9s;

class LogTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        set_clock([] { return FIXED_TIME; });
    }
    void TearDown() override {
        shutdown();
        set_clock({});
        TempDirTest::TearDown();
    }
    std::filesystem::path folder() const { return dir() / "logs"; }
    std::filesystem::path file() const { return folder() / "quorvel.log"; }
    Status start() {
        return init({.folder = folder(), .file_stem = "quorvel", .to_stdout = false});
    }
};

TEST_F(LogTest, LinesCarryUtcTimeTargetAndLevelWord) {
    ASSERT_TRUE(start());
    info("quorvel_lib", "Quorvel started. Shortcut: {}", "");
    warn("quorvel_lib::paste", "Paste failed: {}", "no display");
    error("quorvel_lib::updater", "x");
    debug("quorvel_lib", "dropped");
    trace("quorvel_lib", "dropped");
    write(Level::Debug, "quorvel_lib", "dropped too");
    EXPECT_EQ(read_file(file()), "[2026-12-14][08:05:09][quorvel_lib][INFO] Quorvel started. "
                                 "Shortcut: \n"
                                 "[2026-12-14][08:05:09][quorvel_lib::paste][WARN] Paste failed: "
                                 "no display\n"
                                 "[2026-12-14][08:05:09][quorvel_lib::updater][ERROR] x\n");
}

TEST(LogFormat, LevelWordsAndTimeFields) {
    EXPECT_EQ(level_word(Level::Error), "ERROR");
    EXPECT_EQ(level_word(Level::Warn), "WARN");
    EXPECT_EQ(level_word(Level::Info), "INFO");
    EXPECT_EQ(level_word(Level::Debug), "DEBUG");
    EXPECT_EQ(level_word(Level::Trace), "TRACE");
    // Single-digit fields are zero-padded; the fraction of the second is dropped.
    const auto t = sys_days{year{2005} / 1 / 2} + 3h + 4min + 5s + 999ms;
    EXPECT_EQ(format_line(t, Level::Trace, "t", "m"), "[2005-01-02][03:04:05][t][TRACE] m\n");
}

TEST_F(LogTest, AppendsToAnExistingFileAndCreatesTheFolder) {
    write_file(file(), "old line\n");
    ASSERT_TRUE(start());
    info("t", "new");
    EXPECT_EQ(read_file(file()), "old line\n[2026-12-14][08:05:09][t][INFO] new\n");

    shutdown();
    std::filesystem::remove_all(folder());
    ASSERT_TRUE(
        init({.folder = folder() / "deeper" / "still", .file_stem = "x", .to_stdout = false}));
    info("t", "m");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder() / "deeper" / "still" / "x.log"));
}

TEST_F(LogTest, FileOfLimitSizeOrMoreIsBegunAnewAtOpen) {
    const std::string line = format_line(FIXED_TIME, Level::Info, "t", "fresh");
    struct Case {
        uint64_t size;
        bool kept;
    };
    for (const Case c : {Case{6'000'000, false}, Case{5'000'000, false}, Case{4'999'999, true}}) {
        SCOPED_TRACE(c.size);
        shutdown();
        write_file(file(), std::string(c.size, 'x'));
        ASSERT_TRUE(start());
        if (c.kept) {
            EXPECT_EQ(std::filesystem::file_size(file()), c.size);
        } else {
            EXPECT_EQ(std::filesystem::file_size(file()), 0u);
            info("t", "fresh");
            EXPECT_EQ(read_file(file()), line);
        }
        EXPECT_FALSE(std::filesystem::exists(folder() / "quorvel.log.1"));
    }
}

TEST_F(LogTest, RecordThatWouldPassTheLimitBeginsTheFileAnew) {
    const std::string line = format_line(FIXED_TIME, Level::Info, "t", "boundary");
    // Exactly filling the file up to the limit is allowed...
    write_file(file(), std::string(LogFile::LIMIT - line.size(), 'x'));
    ASSERT_TRUE(start());
    info("t", "boundary");
    EXPECT_EQ(std::filesystem::file_size(file()), LogFile::LIMIT);
    // ...one byte more is not: the file is deleted and the record starts a new one.
    info("t", "boundary");
    EXPECT_EQ(read_file(file()), line);
    EXPECT_FALSE(std::filesystem::exists(folder() / "quorvel.log.1"));
}

TEST_F(LogTest, RecordLargerThanTheLimitStillLandsInAnEmptyFile) {
    ASSERT_TRUE(start());
    const std::string big(LogFile::LIMIT + 10, 'y');
    info("t", "{}", big);
    EXPECT_EQ(std::filesystem::file_size(file()),
              format_line(FIXED_TIME, Level::Info, "t", big).size());
    info("t", "small");
    EXPECT_EQ(read_file(file()), format_line(FIXED_TIME, Level::Info, "t", "small"));
}

TEST_F(LogTest, InitFailsWhenTheFileOrFolderCannotBeMade) {
    std::filesystem::create_directories(file()); // a folder in place of the log file
    auto status = start();
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().text().find("quorvel.log"), std::string::npos);

    write_file(dir() / "plain", "a file"); // a file in place of the log folder
    status = init({.folder = dir() / "plain" / "logs", .file_stem = "quorvel", .to_stdout = false});
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().cause.has_value());
}

TEST_F(LogTest, RecordsBeforeInitAreDroppedButObserved) {
    std::vector<std::string> seen;
    ScopedObserver observer([&](Level level, std::string_view target, std::string_view msg) {
        seen.push_back(fmt::format("{} {} {}", level_word(level), target, msg));
    });
    info("quorvel_lib", "early");
    debug("quorvel_lib", "filtered");
    ASSERT_TRUE(start());
    info("quorvel_lib", "late");
    EXPECT_EQ(seen, (std::vector<std::string>{"INFO quorvel_lib early", "INFO quorvel_lib late"}));
    EXPECT_EQ(read_file(file()), "[2026-12-14][08:05:09][quorvel_lib][INFO] late\n");
}

TEST_F(LogTest, ConcurrentRecordsAreWholeLinesAcrossRotation) {
    ASSERT_TRUE(start());
    constexpr int THREADS = 8;
    constexpr int RECORDS = 1500;
    const std::string pad(700, 'p'); // ~8 MB in all: the file is begun anew at least once
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &pad] {
            for (int i = 0; i < RECORDS; ++i) {
                info("quorvel_lib::t", "thread {} record {} {}", t, i, pad);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::string content = read_file(file());
    ASSERT_FALSE(content.empty());
    ASSERT_EQ(content.back(), '\n');
    EXPECT_LE(content.size(), LogFile::LIMIT);
    const std::regex whole(
        R"(\[2026-12-14\]\[08:05:09\]\[quorvel_lib::t\]\[INFO\] thread (\d) record (\d+) p{700})");
    std::set<std::pair<int, int>> records;
    size_t start_of_line = 0;
    while (start_of_line < content.size()) {
        const size_t end = content.find('\n', start_of_line);
        const std::string line = content.substr(start_of_line, end - start_of_line);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 80);
        EXPECT_TRUE(records.emplace(std::stoi(m[1]), std::stoi(m[2])).second);
        start_of_line = end + 1;
    }
    // Only the last stretch survives the rotation, and no record is split across it.
    EXPECT_GT(records.size(), 1000u);
    EXPECT_LT(records.size(), static_cast<size_t>(THREADS * RECORDS));
}

} // namespace
} // namespace quorvel::log
