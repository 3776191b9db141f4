// The data folder ~/.quorvel and its one-time migration from ~/.brackwen.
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
