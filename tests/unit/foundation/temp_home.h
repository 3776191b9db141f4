// Test fixtures of the foundation tests: a fresh temporary folder, set as HOME for the
// test's duration, and small file helpers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace quorvel::test {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A temporary folder removed at the end of the test.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_dir, ec);
    }
    const std::filesystem::path& dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};

// The temporary folder is also HOME, so the data folder is dir()/.quorvel.
class TempHome : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        if (const char* old = std::getenv("HOME")) {
            m_old_home = old;
        }
        ::setenv("HOME", dir().c_str(), 1);
    }
    void TearDown() override {
        if (m_old_home) {
            ::setenv("HOME", m_old_home->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        TempDir::TearDown();
    }
    std::filesystem::path data_dir() const { return dir() / ".quorvel"; }

private:
    std::optional<std::string> m_old_home;
};

} // namespace quorvel::test
