// The data folder ~/.quorvel and its one-time migration from ~/.brackwen.
//
// Threads: any thread, no lock: every settings read and write asks for the folder afresh,
// so the main thread, the command pool and the dictation's threads all call it. Two calls
// that both find only the old folder both try the move; the second one's fails and is
// ignored, and both answer the new path.
#pragma once

#include <filesystem>

namespace quorvel {

// Path of the data folder. Does not create it; moves ~/.brackwen into place when only
// that exists. No home folder is a fatal failure ("Cannot determine home directory").
std::filesystem::path resolve_data_dir();

// The user's profile folder: $HOME when set, else the password entry (GLib's rule, read
// afresh at every call). None, or an empty one, is the same fatal failure.
std::filesystem::path profile_dir();

} // namespace quorvel
