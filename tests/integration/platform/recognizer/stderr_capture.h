// What the process writes to standard error (file descriptor 2, so a C library's
// fprintf(stderr) as much as ours) while a StderrCapture lives. One at a time per process;
// the test's own failure messages go to standard output and are not caught.
#pragma once

#include <cstdio>
#include <string>

#include <unistd.h>

namespace quorvel::test {

class StderrCapture {
public:
    StderrCapture()
        : m_file(std::tmpfile())
        , m_saved(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Puts standard error back and gives what was written to it.
    std::string finish() {
        restore();
        std::string text;
        if (m_file != nullptr) {
            std::rewind(m_file);
            for (int c = std::fgetc(m_file); c != EOF; c = std::fgetc(m_file)) {
                text += static_cast<char>(c);
            }
            std::fclose(m_file);
            m_file = nullptr;
        }
        return text;
    }

private:
    void restore() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }

    std::FILE* m_file;
    int m_saved;
};

} // namespace quorvel::test
