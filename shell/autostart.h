// Start at login: the XDG autostart entry <config dir>/autostart/<identifier>.desktop
// (config dir = g_get_user_config_dir(), i.e. $XDG_CONFIG_HOME or ~/.config).
// The start-at-login facility registers one AutostartManager in the state registry
// (commands look it up by this type as `manager`); its Exec is the running program's own
// file, and when that file is part of an install the entry also names the installed icon.
// Threads: any; plain file operations.
#pragma once

#include "platform/common/error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::shell {

class AutostartManager {
public:
    // `exec` is the absolute path of the program started at login; `icon` the icon name
    // of its installed desktop entry, when it has one.
    AutostartManager(std::filesystem::path entry_file, std::string app_name,
                     std::filesystem::path exec, std::optional<std::string> icon = std::nullopt);

    // Writes the entry (creating the autostart folder). Error texts:
    // "Failed to create the autostart folder: ...", "Failed to write the autostart entry: ...".
    [[nodiscard]] Status enable();
    // Removes the entry; no entry is success. Error: "Failed to remove the autostart entry: ...".
    [[nodiscard]] Status disable();
    // True when the entry exists and is not hidden.
    [[nodiscard]] Result<bool> is_enabled() const;

private:
    std::filesystem::path m_entry;
    std::string m_name;
    std::filesystem::path m_exec;
    std::optional<std::string> m_icon;
};

} // namespace quorvel::shell
