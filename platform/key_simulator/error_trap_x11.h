// Errors of X requests that have no reply reach one process-wide handler, and Xlib's default
// one ends the process. A request of the key simulator that the server refuses (focus on a
// window that has just gone, a keyboard of its own it may not add) must be an error value
// instead. An ErrorTrap keeps the errors of one connection; errors of every other connection
// go on to whatever handler was there before the first trap, so the toolkit's own error
// handling stays as it is.
//
// Threads: a trap belongs to the thread that uses its connection; creating and destroying
// traps is safe from any thread.
#pragma once

typedef struct _XDisplay Display;

namespace quorvel::platform::x11 {

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far; returns the code of the
    // first error among them since the last call (0: none) and forgets it.
    int sync();

private:
    Display* m_display;
};

} // namespace quorvel::platform::x11
