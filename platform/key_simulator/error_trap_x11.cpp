#include "platform/key_simulator/error_trap_x11.h"

#include <map>
#include <mutex>
#include <utility>

#include <X11/Xlib.h>

namespace quorvel::platform::x11 {
namespace {

struct Traps {
    std::mutex mutex;
    std::map<Display*, int> first_error; // guarded by mutex: per trapped connection
    XErrorHandler previous = nullptr;    // written once, before any trap exists
    std::once_flag installed;
};

Traps& traps() {
    // Never freed: the handler may run on any thread until the process ends.
    static auto* const all = new Traps();
    return *all;
}

int on_error(Display* display, XErrorEvent* event) {
    Traps& all = traps();
    {
        std::lock_guard lock(all.mutex);
        auto it = all.first_error.find(display);
        if (it != all.first_error.end()) {
            if (it->second == 0) {
                it->second = event->error_code;
            }
            return 0;
        }
    }
    return all.previous != nullptr ? all.previous(display, event) : 0;
}

} // namespace

ErrorTrap::ErrorTrap(Display* display)
    : m_display(display) {
    Traps& all = traps();
    std::call_once(all.installed, [&] { all.previous = XSetErrorHandler(&on_error); });
    std::lock_guard lock(all.mutex);
    all.first_error[m_display] = 0;
}

ErrorTrap::~ErrorTrap() {
    Traps& all = traps();
    std::lock_guard lock(all.mutex);
    all.first_error.erase(m_display);
}

int ErrorTrap::sync() {
    XSync(m_display, False);
    Traps& all = traps();
    std::lock_guard lock(all.mutex);
    return std::exchange(all.first_error[m_display], 0);
}

} // namespace quorvel::platform::x11
