#include "shell/program_file.h"

#include <string>
#include <system_error>

namespace quorvel::shell {

namespace fs = std::filesystem;

Result<fs::path> executable_behind(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) {
        return fail("Cannot find the program's own path", ec.message());
    }
    constexpr std::string_view DELETED = " (deleted)";
    const std::string name = target.string();
    // A file that is really named so still exists under that name.
    if (name.ends_with(DELETED) && !fs::exists(target, ec)) {
        return fs::path(name.substr(0, name.size() - DELETED.size()));
    }
    return target;
}

Result<fs::path> running_executable() {
    return executable_behind("/proc/self/exe");
}

std::optional<fs::path> installed_desktop_entry(const fs::path& program,
                                                std::string_view identifier) {
    const fs::path bin = program.parent_path();
    if (bin.filename() != "bin") {
        return std::nullopt;
    }
    fs::path entry = bin.parent_path() / "share" / "applications" / identifier;
    entry += ".desktop";
    std::error_code ec;
    if (!fs::is_regular_file(entry, ec)) {
        return std::nullopt;
    }
    return entry;
}

} // namespace quorvel::shell
