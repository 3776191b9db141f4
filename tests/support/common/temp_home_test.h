// Test fixtures of the data, .env and log tests: a fresh temporary folder for each test, which
// TempHomeTest also makes HOME for the test's duration.
#pragma once

#include "tests/support/common/files.h"
#include "tests/support/common/temp_home.h"

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

namespace quorvel::test {

// A temporary folder removed at the end of the test.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = std::make_unique<TempDir>(); }
    void TearDown() override { m_dir.reset(); }
    const std::filesystem::path& dir() const { return m_dir->path(); }

private:
    std::unique_ptr<TempDir> m_dir;
};

// The temporary folder is HOME, so the data folder is dir()/.quorvel.
class TempHomeTest : public ::testing::Test {
protected:
    void SetUp() override { m_home = std::make_unique<TempHome>(); }
    void TearDown() override { m_home.reset(); }
    const std::filesystem::path& dir() const { return m_home->path(); }
    std::filesystem::path data_dir() const { return dir() / ".quorvel"; }

private:
    std::unique_ptr<TempHome> m_home;
};

} // namespace quorvel::test
