#include "platform/keyboard_hook/keyboard_hook_fake.h"

#include "platform/keys/vk_map_x11.h"

namespace quorvel::platform {

namespace {
constexpr HookHandle FAKE_HANDLE = 0x51;
}

HookHandle FakeKeyboardHook::set_windows_hook_ex(HookProc proc) {
    std::lock_guard lock(m_mutex);
    if (m_fail_install) {
        return 0;
    }
    m_proc = std::move(proc);
    ++m_installs;
    return FAKE_HANDLE;
}

std::intptr_t FakeKeyboardHook::call_next_hook_ex(HookHandle hook, int nCode, std::uintptr_t wParam,
                                                  std::intptr_t lParam) {
    // Only a pass-on of the event in flight, unchanged, with our handle counts.
    if (hook == FAKE_HANDLE && nCode == m_current_code && wParam == m_current_message &&
        lParam == m_current_lparam) {
        std::lock_guard lock(m_mutex);
        ++m_passed_on;
    }
    return 0;
}

int FakeKeyboardHook::get_message() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [&] { return m_quit || !m_queue.empty(); });
        if (m_quit) {
            return 0;
        }
        Event ev = m_queue.front();
        m_queue.pop_front();
        m_in_flight = true;
        HookProc proc = m_proc;
        lock.unlock();
        m_current_code = ev.nCode;
        m_current_message = ev.message;
        m_current_lparam = reinterpret_cast<std::intptr_t>(&ev.info);
        if (proc) {
            proc(ev.nCode, ev.message, m_current_lparam);
        }
        lock.lock();
        m_in_flight = false;
        m_cv.notify_all();
    }
}

std::int16_t FakeKeyboardHook::get_async_key_state(int vk) {
    std::lock_guard lock(m_mutex);
    for (const auto& [code, down] : m_down) {
        if (down &&
            x11::vk_matches(static_cast<std::uint32_t>(vk), static_cast<std::uint8_t>(code))) {
            return static_cast<std::int16_t>(0x8000);
        }
    }
    return 0;
}

void FakeKeyboardHook::post_quit() {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    m_cv.notify_all();
}

void FakeKeyboardHook::fail_install(bool fail) {
    std::lock_guard lock(m_mutex);
    m_fail_install = fail;
}

void FakeKeyboardHook::push(std::uint32_t vk, std::uintptr_t message, int nCode) {
    std::lock_guard lock(m_mutex);
    Event ev{nCode, message, {}};
    ev.info.vkCode = vk;
    m_queue.push_back(ev);
    m_cv.notify_all();
}

void FakeKeyboardHook::press(std::uint32_t vk, std::uintptr_t message) {
    set_key_state(vk, true);
    push(vk, message);
}

void FakeKeyboardHook::release(std::uint32_t vk, std::uintptr_t message) {
    set_key_state(vk, false);
    push(vk, message);
}

void FakeKeyboardHook::set_key_state(std::uint32_t vk, bool down) {
    std::lock_guard lock(m_mutex);
    m_down[vk] = down;
}

bool FakeKeyboardHook::wait_delivered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_queue.empty() && !m_in_flight; });
}

int FakeKeyboardHook::passed_on() const {
    std::lock_guard lock(m_mutex);
    return m_passed_on;
}

int FakeKeyboardHook::installs() const {
    std::lock_guard lock(m_mutex);
    return m_installs;
}

void FakeKeyboardHook::watch_keys(std::vector<std::uint32_t> vks) {
    std::lock_guard lock(m_mutex);
    m_watched = std::move(vks);
}

std::vector<std::uint32_t> FakeKeyboardHook::watched() const {
    std::lock_guard lock(m_mutex);
    return m_watched;
}

} // namespace quorvel::platform
