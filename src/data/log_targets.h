// The log target of every module of the program: the target is part of each log line, and
// whoever reads the log (the user, the tests) tells the modules apart by it, so each
// module's target is spelled here once and every module logs through these names. The
// logging mechanism (platform/log) knows none of them; the shell logs under its own.
#pragma once

#include <string_view>

namespace quorvel {

// Start-up, data folder, settings, tray, web-window shortcut, dictation orchestration and
// its shortcuts, and the text output's summary lines.
inline constexpr std::string_view LIB_TARGET = "quorvel_lib";
inline constexpr std::string_view DICTATION_LOG_TARGET = LIB_TARGET;

inline constexpr std::string_view WEB_WINDOW_TARGET = "quorvel_lib::web_window";
inline constexpr std::string_view UPDATER_TARGET = "quorvel_lib::updater";
inline constexpr std::string_view TRANSCRIBE_TARGET = "quorvel_lib::transcribe";
inline constexpr std::string_view RECORDER_TARGET = "quorvel_lib::recorder";
inline constexpr std::string_view SOUND_TARGET = "quorvel_lib::sound";
inline constexpr std::string_view HOTKEY_TARGET = "quorvel_lib::hotkey";
// The key watch itself: hook start, key events, the release poll.
inline constexpr std::string_view HOTKEY_PLATFORM_TARGET = "quorvel_lib::hotkey::platform";
inline constexpr std::string_view PASTE_TARGET = "quorvel_lib::paste";
inline constexpr std::string_view COMMANDS_TARGET = "quorvel_lib::commands";

} // namespace quorvel
