// The KWin keyboard hook on a thread of its own, as the program runs it, recording what the
// procedure is given; kglobalaccel's own record of our component is global_accel.h's.
#pragma once

#include "platform/keyboard_hook/keyboard_hook_kwin.h"
#include "tests/support/kwin/global_accel.h"

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

struct HookEvent {
    std::uint32_t vk;
    std::uintptr_t message;
    bool operator==(const HookEvent&) const = default;
};

inline void PrintTo(const HookEvent& e, std::ostream* os) {
    *os << std::hex << "{vk 0x" << e.vk << ", msg 0x" << e.message << "}";
}

class KwinHookThread {
public:
    explicit KwinHookThread(platform::KwinKeyboardHookOptions options);
    // post_quit and join: the binding is gone when it returns.
    ~KwinHookThread();
    KwinHookThread(const KwinHookThread&) = delete;
    KwinHookThread& operator=(const KwinHookThread&) = delete;

    [[nodiscard]] bool installed();
    bool wait_count(std::size_t n);
    [[nodiscard]] std::vector<HookEvent> events();
    platform::KwinKeyboardHook& hook() { return *m_hook; }

private:
    std::unique_ptr<platform::KwinKeyboardHook> m_hook;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    platform::HookHandle m_handle = 0; // guarded by m_mutex
    bool m_started = false;            // guarded by m_mutex
    std::vector<HookEvent> m_events;   // guarded by m_mutex
};

} // namespace quorvel::test
