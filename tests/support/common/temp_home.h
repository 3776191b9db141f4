// Temporary folders for tests, made under the system's temp folder and removed with
// everything in them (read-only entries included) when the object goes away.
//
// TempHome also points this process at the folder: HOME and the XDG base folders
// (config, data, cache, state under the home; a private 0700 runtime folder beside it)
// are set while it lives and put back as they were when it goes. One TempHome at a time
// per process; GLib reads the home folder once, so a process that asks GLib for it makes
// its TempHome before anything asks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

class TempDir {
public:
    // `prefix` names the folder: <temp>/<prefix>-XXXXXX. Aborts when none can be made.
    explicit TempDir(const std::string& prefix = "quorvel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class TempHome {
public:
    explicit TempHome(const std::string& prefix = "quorvel-home");
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // HOME.
    [[nodiscard]] const std::filesystem::path& path() const { return m_home; }
    // XDG_RUNTIME_DIR (outside the home, so listing the home shows only what the test made).
    [[nodiscard]] const std::filesystem::path& runtime_dir() const { return m_runtime; }

private:
    TempDir m_root;
    std::filesystem::path m_home;
    std::filesystem::path m_runtime;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace quorvel::test
