#include "src/dictation/push_to_talk.h"

#include "platform/log/log.h"
#include "src/data/detached_thread.h"
#include "src/data/log_targets.h"

#include <thread>

namespace quorvel {

std::atomic<bool> SHORTCUTS_PAUSED{false};

namespace {

using platform::VK_CONTROL;
using platform::VK_MENU;
using platform::VK_RCONTROL;
using platform::VK_RMENU;

const char* hook_label(std::uint32_t vk) {
    return vk == VK_RMENU ? "RAlt" : "RCtrl";
}

const char* start_label(PttKey kind) {
    switch (kind) {
    case PttKey::RightCtrl:
        return "Right Ctrl";
    case PttKey::Fn:
        return "Right Alt (Fn unsupported)";
    case PttKey::RightAlt:
        break;
    }
    return "Right Alt";
}

bool is_down_message(std::uintptr_t w) {
    return w == platform::WM_KEYDOWN || w == platform::WM_SYSKEYDOWN;
}
bool is_up_message(std::uintptr_t w) {
    return w == platform::WM_KEYUP || w == platform::WM_SYSKEYUP;
}

// Keys that may be held together with the push-to-talk key without making its key-up
// suspect: the modifiers and the lock keys.
bool excluded_from_other_key(std::uint32_t vk) {
    switch (vk) {
    case platform::VK_SHIFT:
    case platform::VK_CONTROL:
    case platform::VK_MENU:
    case platform::VK_CAPITAL:
    case platform::VK_LWIN:
    case platform::VK_RWIN:
    case platform::VK_NUMLOCK:
    case platform::VK_SCROLL:
    case platform::VK_LSHIFT:
    case platform::VK_RSHIFT:
    case platform::VK_LCONTROL:
    case platform::VK_RCONTROL:
    case platform::VK_LMENU:
    case platform::VK_RMENU:
        return true;
    default:
        return false;
    }
}

} // namespace

PttKey ptt_key_from_setting(std::string_view text) {
    if (text == "RightCtrl") {
        return PttKey::RightCtrl;
    }
    if (text == "Fn") {
        return PttKey::Fn;
    }
    return PttKey::RightAlt;
}

PushToTalkKey::PushToTalkKey(std::shared_ptr<platform::KeyboardHook> hook,
                             PushToTalkKeyOptions options)
    : m_hook(std::move(hook))
    , m_options(std::move(options)) {}

std::shared_ptr<PushToTalkKey> PushToTalkKey::create(std::shared_ptr<platform::KeyboardHook> hook,
                                                     PushToTalkKeyOptions options) {
    if (!options.sleep) {
        options.sleep = [](std::chrono::milliseconds d) {
            std::this_thread::sleep_for(d);
        };
    }
    return std::shared_ptr<PushToTalkKey>(new PushToTalkKey(std::move(hook), std::move(options)));
}

void PushToTalkKey::set_ptt_key(std::string_view text) {
    const PttKey kind = ptt_key_from_setting(text);
    PTT_KEY_KIND.exchange(static_cast<std::uint8_t>(kind));
    // A hook that sees only the keys it is asked for (sway) must now watch this one and no
    // longer the other: Right Alt is AltGr on many layouts and must stay the user's.
    m_hook->watch_keys({watched_vk()});
    log::info(HOTKEY_TARGET, "[hotkey] PTT key set to '{}' (mode={})", text,
              static_cast<unsigned>(kind));
}

void PushToTalkKey::register_ptt_callbacks(PttCallback on_press, PttCallback on_release) {
    std::call_once(m_press_once, [&] {
        ON_PRESS = std::move(on_press);
        m_press_set.store(true);
    });
    std::call_once(m_release_once, [&] {
        ON_RELEASE = std::move(on_release);
        m_release_set.store(true);
    });
    std::call_once(m_hook_thread_started, [&] { start_keyboard_hook_thread(); });
}

PttKey PushToTalkKey::ptt_key_kind() const {
    return static_cast<PttKey>(PTT_KEY_KIND.load());
}

std::uint32_t PushToTalkKey::watched_vk() const {
    return PTT_KEY_KIND.load() == static_cast<std::uint8_t>(PttKey::RightCtrl) ? VK_RCONTROL
                                                                               : VK_RMENU;
}

void PushToTalkKey::spawn(const char* what, std::function<void()> body) {
    if (m_options.spawn_thread) {
        m_options.spawn_thread(std::move(body));
    } else {
        spawn_detached(what, std::move(body));
    }
}

void PushToTalkKey::start_keyboard_hook_thread() {
    spawn("Failed to spawn keyboard hook thread",
          [self = shared_from_this()] { self->run_keyboard_hook(); });
}

void PushToTalkKey::run_keyboard_hook() {
    const platform::HookHandle handle =
        m_hook->set_windows_hook_ex([this](int code, std::uintptr_t w, std::intptr_t l) {
            return keyboard_hook_proc(code, w, l);
        });
    if (handle == 0) {
        log::error(HOTKEY_PLATFORM_TARGET, "Failed to install keyboard hook");
        return;
    }
    HOOK_HANDLE.exchange(handle);
    log::info(HOTKEY_PLATFORM_TARGET, "Native PTT hotkey started ({})",
              start_label(ptt_key_kind()));
    // Only the hook procedure matters on this thread; the loop just lets it be called.
    while (m_hook->get_message() > 0) {
    }
}

std::intptr_t PushToTalkKey::keyboard_hook_proc(int nCode, std::uintptr_t wParam,
                                                std::intptr_t lParam) {
    if (nCode >= 0) {
        const auto* info = reinterpret_cast<const platform::KbdLlHookStruct*>(lParam);
        const std::uint32_t vk = info->vkCode;
        const std::uint32_t watched = watched_vk();
        if (vk == watched) {
            if (is_down_message(wParam)) {
                key_down_event();
            } else if (is_up_message(wParam)) {
                key_up_event(watched);
            }
        } else if (is_down_message(wParam)) {
            other_key_down_event(vk);
        }
    }
    return m_hook->call_next_hook_ex(HOOK_HANDLE.load(), nCode, wParam, lParam);
}

void PushToTalkKey::key_down_event() {
    std::uint64_t press = 0;
    {
        std::lock_guard lock(m_press_mutex);
        if (KEY_DOWN.load()) {
            return; // auto-repeat, or a press while the key still counts as held
        }
        KEY_DOWN.exchange(true);
        press = ++m_presses;
    }
    OTHER_KEY.exchange(false);
    if (!m_options.shortcuts_paused->load()) {
        call_press();
    }
    const std::uint32_t vk = watched_vk();
    spawn("Failed to spawn PTT poll thread",
          [self = shared_from_this(), vk, press] { self->poll_ptt_release(vk, press); });
}

void PushToTalkKey::key_up_event(std::uint32_t watched) {
    const bool other = OTHER_KEY.load();
    const bool paused = m_options.shortcuts_paused->load();
    if (other || paused) {
        log::warn(HOTKEY_PLATFORM_TARGET,
                  "[PTT] HOOK: {} UP skipped (OTHER_KEY={}, paused={}), deferring to POLL",
                  hook_label(watched), other, paused);
        return;
    }
    if (!KEY_DOWN.exchange(false)) {
        return; // a poll delivered this release first
    }
    log::info(HOTKEY_PLATFORM_TARGET, "[PTT] HOOK: {} UP → ON_RELEASE", hook_label(watched));
    call_release();
}

void PushToTalkKey::other_key_down_event(std::uint32_t vk) {
    if (vk <= 0xDF && KEY_DOWN.load() && !excluded_from_other_key(vk)) {
        OTHER_KEY.exchange(true);
    }
}

bool PushToTalkKey::held(std::uint32_t vk) const {
    if (m_hook->get_async_key_state(static_cast<int>(vk)) < 0) {
        return true;
    }
    if (vk == VK_RCONTROL) {
        return m_hook->get_async_key_state(static_cast<int>(VK_CONTROL)) < 0;
    }
    if (vk == VK_RMENU) {
        return m_hook->get_async_key_state(static_cast<int>(VK_MENU)) < 0;
    }
    return false;
}

bool PushToTalkKey::pressed_again_since(std::uint64_t press) {
    std::lock_guard lock(m_press_mutex);
    return m_presses != press;
}

void PushToTalkKey::poll_ptt_release(std::uint32_t vk, std::uint64_t press) {
    for (int sample = 0;; ++sample) {
        // Past the sampling window the poll only keeps going while the key still counts
        // as held: nobody else would ever clear it.
        if ((sample >= m_options.poll_samples && !KEY_DOWN.load()) || pressed_again_since(press)) {
            return;
        }
        m_options.sleep(m_options.poll_interval);
        if (!held(vk)) {
            break;
        }
    }
    {
        std::lock_guard lock(m_press_mutex);
        if (m_presses != press || !KEY_DOWN.exchange(false)) {
            return; // the hook delivered the release, or the key belongs to a later press
        }
    }
    if (m_options.shortcuts_paused->load()) {
        return;
    }
    log::info(HOTKEY_PLATFORM_TARGET,
              "[PTT] POLL takeover: calling ON_RELEASE (HOOK missed WM_KEYUP)");
    call_release();
}

void PushToTalkKey::call_press() {
    if (m_press_set.load() && ON_PRESS) {
        ON_PRESS();
    }
}

void PushToTalkKey::call_release() {
    if (m_release_set.load() && ON_RELEASE) {
        ON_RELEASE();
    }
}

} // namespace quorvel
