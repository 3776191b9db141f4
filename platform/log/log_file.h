// The log file and its size rule. Only the current file ever exists:
// - at open, a file that is already LIMIT bytes or larger is deleted and begun anew;
// - before a record is written that would take a non-empty file past LIMIT bytes, the file
//   is deleted and begun anew (so a record longer than LIMIT still lands in an empty file).
// There is never a numbered ".1" file.
//
// Not thread-safe: the facade (log.cpp) calls it under its one mutex.
#pragma once

#include "platform/common/error.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quorvel::log {

class LogFile {
public:
    static constexpr uint64_t LIMIT = 5'000'000;

    // Creates the folder of `path` with its parents, applies the open rule and opens the
    // file for appending (created when missing). Fails when the folder cannot be created
    // or the file cannot be opened (for example a folder stands at `path`).
    [[nodiscard]] static Result<LogFile> open(const std::filesystem::path& path);

    LogFile(LogFile&& other) noexcept;
    LogFile& operator=(LogFile&& other) noexcept;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile();

    // Applies the write rule, then writes the line with one write call (retried only for
    // a short write). Failures are dropped: logging never reports.
    void write(std::string_view line);

    uint64_t size() const { return m_size; }

private:
    LogFile(std::filesystem::path path, int fd, uint64_t size);
    bool begin_anew();

    std::filesystem::path m_path;
    int m_fd = -1;
    uint64_t m_size = 0; // bytes in the file as far as this process wrote them
};

// Writes all of `data` to `fd` with as few write calls as the kernel allows (one for a
// regular file or a pipe under PIPE_BUF). Returns false on an error.
bool write_all(int fd, std::string_view data);

} // namespace quorvel::log
