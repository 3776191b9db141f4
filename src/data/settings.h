// The settings record AppSettings and settings.json in the data folder.
// No cache: every reader loads the file afresh; every writer saves a whole record.
//
// Threads: every function may be called from any thread at once, and three kinds do: the
// GTK main thread (the settings commands that run there, the tray's menu, the overlay's
// saved position), the command pool's threads (a retry reads the settings it needs) and
// the dictation flow's threads and speech tasks (each dictation reads them afresh).
// load_settings() takes no lock: the file is replaced by a rename, so a reader sees the old
// or the new file whole. write_settings() and update_settings() take one process-wide
// mutex and hold it across the load, the change and the write (a flushed file and a
// rename), so a writer blocks while another writer of this process saves; the change runs
// under that mutex and must not write the settings itself. The parse and serialise
// functions are pure.
#pragma once

#include "platform/common/error.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

struct AppSettings {
    std::string language = "auto";
    std::string shortcut;
    bool sound_enabled = false;
    std::optional<double> overlay_rx;
    std::optional<double> overlay_ry;
    bool polish_mode = false;
    std::string web_shortcut = "CmdOrCtrl+Shift+B";
    std::string web_url; // set to default_web_url() by defaults()
    bool launch_at_login = false;
    bool direct_typing = true;
    std::string server_region = "default";
    std::string ui_language = "zh-CN";
    std::string ptt_key = "RightCtrl";

    static AppSettings defaults();
    bool operator==(const AppSettings&) const = default;
};

// The built-in default web page (one constant for every user of it).
std::string_view default_web_url();

// Never fails: a missing, unreadable or malformed file gives AppSettings::defaults().
AppSettings load_settings();
// Never reports: a failure to save is silent. Replaces the file atomically. The program
// writes through update_settings(); tests lay down a whole file with this.
void write_settings(const AppSettings& settings);
// Load, change, write under one process-wide lock, so no writer in this process undoes
// another's field. Returns the record written.
AppSettings update_settings(const std::function<void(AppSettings&)>& change);

[[nodiscard]] Result<AppSettings> parse_settings_json(std::string_view text);
[[nodiscard]] Result<AppSettings> parse_settings_argument(const nlohmann::json& value);
std::string serialize_settings_pretty(const AppSettings& settings);
std::string serialize_settings_compact(const AppSettings& settings);
// Field number 1..13 of the key, or none when the key is to be skipped.
std::optional<int> match_settings_field(std::string_view key);

} // namespace quorvel
