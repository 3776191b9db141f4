#include "tests/integration/kwin_keys/kwin_hook_thread.h"

#include <chrono>

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

} // namespace

KwinHookThread::KwinHookThread(platform::KwinKeyboardHookOptions options)
    : m_hook(platform::create_kwin_keyboard_hook(std::move(options))) {
    m_thread = std::thread([this] {
        const platform::HookHandle handle =
            m_hook->set_windows_hook_ex([this](int code, std::uintptr_t w, std::intptr_t l) {
                const auto* info = reinterpret_cast<const platform::KbdLlHookStruct*>(l);
                {
                    std::lock_guard lock(m_mutex);
                    m_events.push_back({info->vkCode, w});
                }
                m_cv.notify_all();
                return m_hook->call_next_hook_ex(0, code, w, l);
            });
        {
            std::lock_guard lock(m_mutex);
            m_handle = handle;
            m_started = true;
        }
        m_cv.notify_all();
        if (handle != 0) {
            while (m_hook->get_message() > 0) {
            }
        }
    });
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_started; });
}

KwinHookThread::~KwinHookThread() {
    m_hook->post_quit();
    m_thread.join();
}

bool KwinHookThread::installed() {
    std::lock_guard lock(m_mutex);
    return m_handle != 0;
}

bool KwinHookThread::wait_count(std::size_t n) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, 5s, [&] { return m_events.size() >= n; });
}

std::vector<HookEvent> KwinHookThread::events() {
    std::lock_guard lock(m_mutex);
    return m_events;
}

} // namespace quorvel::test
