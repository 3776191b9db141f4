// The program's own file: where the running executable lives, and whether it belongs to
// an install (<prefix>/bin/<file> beside <prefix>/share/applications/<identifier>.desktop,
// as `cmake --install` and the Debian package lay it out, wherever that prefix sits).
// Threads: any; reads the file system only.
#pragma once

#include "platform/common/error.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvel::shell {

// The file a /proc/<pid>/exe link names. When that file was replaced or removed while the
// program runs (a package upgrade, an update whose restart failed) the kernel marks the
// name with " (deleted)"; the answer is the name without the mark, the place where the
// program's file is now.
[[nodiscard]] Result<std::filesystem::path> executable_behind(const std::filesystem::path& link);

// executable_behind("/proc/self/exe").
[[nodiscard]] Result<std::filesystem::path> running_executable();

// The desktop entry of the install that `program` is part of, or none when it runs from
// anywhere else (a build folder, say).
[[nodiscard]] std::optional<std::filesystem::path>
installed_desktop_entry(const std::filesystem::path& program, std::string_view identifier);

} // namespace quorvel::shell
