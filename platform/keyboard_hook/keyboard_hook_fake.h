// A keyboard hook fed by the test: the test queues key events and sets key states; the
// hook thread's get_message() delivers the queued events to the installed procedure.
//
// Threads: every test-side call is safe from any thread; get_message() runs on the hook
// thread as the real one does.
#pragma once

#include "platform/keyboard_hook/keyboard_hook.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace quorvel::platform {

class FakeKeyboardHook final : public KeyboardHook {
public:
    HookHandle set_windows_hook_ex(HookProc proc) override;
    std::intptr_t call_next_hook_ex(HookHandle hook, int nCode, std::uintptr_t wParam,
                                    std::intptr_t lParam) override;
    int get_message() override;
    std::int16_t get_async_key_state(int vk) override;
    void post_quit() override;
    void watch_keys(std::vector<std::uint32_t> vks) override;

    // ---- test side ------------------------------------------------------------------
    // Makes set_windows_hook_ex fail (return 0).
    void fail_install(bool fail);
    // Queues one event for the hook thread; nCode defaults to HC_ACTION.
    void push(std::uint32_t vk, std::uintptr_t message, int nCode = HC_ACTION);
    // Sets the key's state, then queues its key-down or key-up, as a keyboard does.
    void press(std::uint32_t vk, std::uintptr_t message = WM_KEYDOWN);
    void release(std::uint32_t vk, std::uintptr_t message = WM_KEYUP);
    void set_key_state(std::uint32_t vk, bool down);
    // Waits until every queued event has gone through the procedure; false on timeout.
    bool wait_delivered(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Number of events passed on through call_next_hook_ex with the handle the hook
    // got and the event's own arguments.
    int passed_on() const;
    int installs() const;
    // The keys the last watch_keys named (empty before any).
    std::vector<std::uint32_t> watched() const;

private:
    struct Event {
        int nCode;
        std::uintptr_t message;
        KbdLlHookStruct info;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_fail_install = false;          // guarded by m_mutex
    bool m_quit = false;                  // guarded by m_mutex
    HookProc m_proc;                      // guarded by m_mutex
    int m_installs = 0;                   // guarded by m_mutex
    std::deque<Event> m_queue;            // guarded by m_mutex
    bool m_in_flight = false;             // guarded by m_mutex
    std::intptr_t m_current_lparam = 0;   // hook thread only
    std::map<std::uint32_t, bool> m_down; // guarded by m_mutex
    int m_passed_on = 0;                  // guarded by m_mutex
    std::vector<std::uint32_t> m_watched; // guarded by m_mutex
    std::uintptr_t m_current_message = 0; // hook thread only
    int m_current_code = 0;               // hook thread only
};

} // namespace quorvel::platform
