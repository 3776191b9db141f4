// XDG autostart entry for start at login.
#include "shell/autostart.h"

#include <fstream>
#include <system_error>

namespace quorvel::shell {

namespace {

// Exec= quoting of the Desktop Entry spec: quote the path and escape what must be.
std::string quote_exec(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

} // namespace

AutostartManager::AutostartManager(std::filesystem::path entry_file, std::string app_name,
                                   std::filesystem::path exec)
    : m_entry(std::move(entry_file))
    , m_name(std::move(app_name))
    , m_exec(std::move(exec)) {}

Status AutostartManager::enable() {
    std::error_code ec;
    std::filesystem::create_directories(m_entry.parent_path(), ec);
    if (ec) {
        return fail("Failed to create the autostart folder", ec.message());
    }
    const std::filesystem::path temp = m_entry.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Version=1.0\n"
            << "Name=" << m_name << "\n"
            << "Comment=" << m_name << " startup script\n"
            << "Exec=" << quote_exec(m_exec.string()) << "\n"
            << "StartupNotify=false\n"
            << "Terminal=false\n";
        out.flush();
        if (!out) {
            std::filesystem::remove(temp, ec);
            return fail("Failed to write the autostart entry", "cannot write " + temp.string());
        }
    }
    std::filesystem::rename(temp, m_entry, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return fail("Failed to write the autostart entry", ec.message());
    }
    return {};
}

Status AutostartManager::disable() {
    std::error_code ec;
    std::filesystem::remove(m_entry, ec);
    if (ec) {
        return fail("Failed to remove the autostart entry", ec.message());
    }
    return {};
}

Result<bool> AutostartManager::is_enabled() const {
    std::error_code ec;
    const bool exists = std::filesystem::is_regular_file(m_entry, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return fail("Failed to read the autostart entry", ec.message());
    }
    if (!exists) {
        return false;
    }
    std::ifstream in(m_entry);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") {
            return false;
        }
    }
    return true;
}

} // namespace quorvel::shell
