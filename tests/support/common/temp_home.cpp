#include "tests/support/common/temp_home.h"

#include <cstdlib>
#include <unistd.h>

namespace quorvel::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    // A test may leave entries it made read-only (to provoke a failed write): give the
    // owner its rights back first, or remove_all stops at them.
    std::error_code ec;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(
             m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(m_path, ec);
}

TempHome::TempHome(const std::string& prefix)
    : m_root(prefix)
    , m_home(m_root.path() / "home")
    , m_runtime(m_root.path() / "runtime") {
    fs::create_directories(m_home);
    fs::create_directories(m_runtime);
    fs::permissions(m_runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::pair<const char*, fs::path> values[] = {
        {"HOME", m_home},
        {"XDG_CONFIG_HOME", m_home / ".config"},
        {"XDG_DATA_HOME", m_home / ".local" / "share"},
        {"XDG_CACHE_HOME", m_home / ".cache"},
        {"XDG_STATE_HOME", m_home / ".local" / "state"},
        {"XDG_RUNTIME_DIR", m_runtime},
    };
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
}

TempHome::~TempHome() {
    for (const auto& [name, old] : m_saved) {
        if (old) {
            ::setenv(name.c_str(), old->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

} // namespace quorvel::test
