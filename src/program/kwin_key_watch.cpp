#include "src/program/kwin_key_watch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

// kglobalaccel answers a removal within milliseconds; a bus that does not answer must not
// keep the process from ending.
constexpr std::chrono::seconds QUIT_WAIT{3};

class KwinKeyWatch final : public platform::KeyboardHook {
public:
    explicit KwinKeyWatch(std::unique_ptr<platform::KwinKeyboardHook> hook)
        : m_hook(std::move(hook)) {}

    platform::HookHandle set_windows_hook_ex(platform::HookProc proc) override {
        return m_hook->set_windows_hook_ex(std::move(proc));
    }
    std::intptr_t call_next_hook_ex(platform::HookHandle hook, int code, std::uintptr_t wparam,
                                    std::intptr_t lparam) override {
        return m_hook->call_next_hook_ex(hook, code, wparam, lparam);
    }
    int get_message() override {
        {
            std::lock_guard lock(m_mutex);
            ++m_in_loop;
        }
        const int result = m_hook->get_message();
        {
            std::lock_guard lock(m_mutex);
            --m_in_loop;
        }
        m_left_loop.notify_all();
        return result;
    }
    std::int16_t get_async_key_state(int vk) override { return m_hook->get_async_key_state(vk); }
    void post_quit() override {
        m_hook->post_quit();
        std::unique_lock lock(m_mutex);
        m_left_loop.wait_for(lock, QUIT_WAIT, [this] { return m_in_loop == 0; });
    }
    void watch_keys(std::vector<std::uint32_t> vks) override {
        if (!vks.empty()) {
            m_hook->watch_key(vks.front());
        }
    }

private:
    std::unique_ptr<platform::KwinKeyboardHook> m_hook;
    std::mutex m_mutex;
    std::condition_variable m_left_loop;
    int m_in_loop = 0; // guarded by m_mutex: threads inside get_message
};

} // namespace

std::shared_ptr<platform::KeyboardHook>
kwin_key_watch(std::unique_ptr<platform::KwinKeyboardHook> hook) {
    return std::make_shared<KwinKeyWatch>(std::move(hook));
}

} // namespace quorvel
