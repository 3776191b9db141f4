// The optional environment file ".env", read once at start before anything else runs.
// Written by hand: Debian ships no C++ reader for it, and the syntax is small.
//
// Syntax (as the common readers take it): NAME=VALUE lines; blank lines and lines starting
// with "#" are skipped; an "export " prefix is allowed; blanks around the name and the "="
// are allowed. A VALUE is
//   'single quoted'  taken literally (may span lines),
//   "double quoted"  with the escapes \n \r \t \" \\ \$ (may span lines),
//   unquoted         up to the end of the line or a " #" comment, trailing blanks dropped.
// Anything after a closing quote other than blanks or a "#" comment is malformed. Reading
// stops at the first malformed line; the entries before it still count. No ${VAR} expansion.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// The entries of a .env text, in file order, up to the first malformed line.
EnvEntries parse_env_text(std::string_view text);

// Looks for ".env" in `start_dir`, then in each parent up to "/", and loads the first one
// found: every entry sets its variable unless that variable is already set. Every failure
// (none found, unreadable, malformed) is ignored. Call it before any other thread runs.
void load_env_file(const std::filesystem::path& start_dir);

// The same, from the current working folder.
void load_env_file();

} // namespace quorvel
