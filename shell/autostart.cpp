// XDG autostart entry for start at login.
#include "shell/autostart.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

namespace quorvel::shell {

namespace {

// The program as the Exec key writes it. A plain path stays as it is. Any other is quoted;
// inside the quotes ", `, $ and \ take a backslash, and since the string escapes of the
// file are undone before the quoting, each of those backslashes is written doubled. A "%"
// is doubled so it is no field code, and a line break is the string escape \n.
std::string exec_value(const std::string& path) {
    const bool plain = std::all_of(path.begin(), path.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '/' || c == '.' ||
               c == '_' || c == '-' || c == '+';
    });
    if (plain && !path.empty()) {
        return path;
    }
    std::string quoted = "\"";
    for (char c : path) {
        switch (c) {
        case '"':
        case '`':
        case '$':
            quoted += "\\\\";
            quoted += c;
            break;
        case '\\':
            quoted += "\\\\\\\\";
            break;
        case '%':
            quoted += "%%";
            break;
        case '\n':
            quoted += "\\n";
            break;
        default:
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

} // namespace

AutostartManager::AutostartManager(std::filesystem::path entry_file, std::string app_name,
                                   std::filesystem::path exec, std::optional<std::string> icon)
    : m_entry(std::move(entry_file))
    , m_name(std::move(app_name))
    , m_exec(std::move(exec))
    , m_icon(std::move(icon)) {}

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
            << "Exec=" << exec_value(m_exec.string()) << "\n";
        if (m_icon) {
            out << "Icon=" << *m_icon << "\n";
        }
        out << "StartupNotify=false\n"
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
