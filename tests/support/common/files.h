// Whole-file reads and writes for tests.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel::test {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Replaces the file's content, making its folders first.
void write_file(const std::filesystem::path& path, const std::string& content);

} // namespace quorvel::test
