// Start at login: the XDG autostart entry <config dir>/autostart/<identifier>.desktop
// (config dir = g_get_user_config_dir(), i.e. $XDG_CONFIG_HOME or ~/.config).
// The start-at-login facility registers one AutostartManager in the state registry
// (commands look it up by this type as `manager`).
// Threads: any; plain file operations.
#pragma once

#include "platform/common/error.h"

#include <filesystem>
#include <string>

namespace quorvel::shell {

class AutostartManager {
public:
    // `exec` is the absolute path of the program started at login.
    AutostartManager(std::filesystem::path entry_file, std::string app_name,
                     std::filesystem::path exec);

    // Writes the entry (creating the autostart folder). Error texts:
    // "Failed to create the autostart folder: ...", "Failed to write the autostart entry: ...".
    Status enable();
    // Removes the entry; no entry is success. Error: "Failed to remove the autostart entry: ...".
    Status disable();
    // True when the entry exists and is not hidden.
    [[nodiscard]] Result<bool> is_enabled() const;

private:
    std::filesystem::path m_entry;
    std::string m_name;
    std::filesystem::path m_exec;
};

} // namespace quorvel::shell
