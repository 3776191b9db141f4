#include "platform/log/log_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::log {

namespace {

constexpr int OPEN_FLAGS = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
constexpr mode_t OPEN_MODE = 0644;

std::string errno_text(int err) {
    return std::generic_category().message(err);
}

} // namespace

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

Result<LogFile> LogFile::open(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        return fail("Cannot create the log folder " + path.parent_path().string(), ec.message());
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) >= LIMIT) {
        ::unlink(path.c_str());
    }
    int fd = ::open(path.c_str(), OPEN_FLAGS, OPEN_MODE);
    if (fd < 0) {
        return fail("Cannot open the log file " + path.string(), errno_text(errno));
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno;
        ::close(fd);
        return fail("Cannot open the log file " + path.string(),
                    err ? errno_text(err) : "not a regular file");
    }
    return LogFile(path, fd, static_cast<uint64_t>(st.st_size));
}

LogFile::LogFile(std::filesystem::path path, int fd, uint64_t size)
    : m_path(std::move(path))
    , m_fd(fd)
    , m_size(size) {}

LogFile::LogFile(LogFile&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_size(other.m_size) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
    }
    return *this;
}

LogFile::~LogFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool LogFile::begin_anew() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    ::unlink(m_path.c_str());
    m_fd = ::open(m_path.c_str(), OPEN_FLAGS | O_TRUNC, OPEN_MODE);
    m_size = 0;
    return m_fd >= 0;
}

void LogFile::write(std::string_view line) {
    if (m_fd < 0 && !begin_anew()) {
        return; // lost earlier (rotation could not reopen): try again with the next record
    }
    if (m_size > 0 && m_size + line.size() > LIMIT && !begin_anew()) {
        return;
    }
    if (write_all(m_fd, line)) {
        m_size += line.size();
    }
}

} // namespace quorvel::log
