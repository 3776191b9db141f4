// The data folder ~/.quorvel and its one-time migration from ~/.brackwen.
#include "src/data/data_dir.h"

#include "platform/log/log.h"
#include "src/data/fatal.h"
#include "src/data/log_targets.h"

#include <cstdio>

#include <glib.h>
#include <sys/stat.h>

namespace quorvel {

std::filesystem::path profile_dir() {
    // The rule g_get_home_dir() documents ($HOME, then the password entry), read afresh:
    // g_get_home_dir() itself caches its first answer for the life of the process, which
    // would pin every later call (and every test with its own HOME) to that first value.
    const char* home = g_getenv("HOME");
    if (home == nullptr) {
        home = g_get_home_dir();
    }
    if (home == nullptr || *home == '\0') {
        fatal("Cannot determine home directory");
    }
    return std::filesystem::path(home);
}

std::filesystem::path resolve_data_dir() {
    const std::filesystem::path profile = profile_dir();
    std::filesystem::path new_path = profile / ".quorvel";
    const std::filesystem::path old_path = profile / ".brackwen";

    struct stat st {};
    if (::stat(new_path.c_str(), &st) != 0 && ::stat(old_path.c_str(), &st) == 0) {
        log::info(LIB_TARGET, "Migrating data from ~/.brackwen/ to ~/.quorvel/...");
        std::rename(old_path.c_str(), new_path.c_str()); // a failure is ignored
    }
    return new_path;
}

} // namespace quorvel
