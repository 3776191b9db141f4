// sway lets no client watch other clients' keys; the one way to see a key go down and up is
// a key binding of the compositor's. Bindings made at run time over the IPC socket run a
// `nop` command whose text names the key, and the "binding" events of an IPC subscription
// report them: that subscription plays the part of the low-level hook. sway then keeps the
// bound key from the focused application, so only the keys the program watches are bound.
//
// sway drops a release binding when another key goes down while the bound modifier key is
// held, so a key-down that comes while the key still counts as down means that its key-up
// was lost: the key-up is delivered before it.
#include "platform/keyboard_hook/keyboard_hook.h"
#include "platform/keyboard_hook/sway_key_bindings.h"
#include "platform/sway_ipc/binding_set.h"
#include "platform/sway_ipc/sway_ipc.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quorvel::platform {
namespace {

using sway::BindingSet;
using sway::IpcSocket;
using sway::KeyBinding;

std::filesystem::path default_record_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime != '\0' ? std::filesystem::path(runtime)
                                                  : std::filesystem::temp_directory_path();
}

class SwayKeyboardHook final : public KeyboardHook {
public:
    explicit SwayKeyboardHook(SwayKeyboardHookOptions options)
        : m_options(std::move(options))
        , m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (m_options.socket.empty()) {
            m_options.socket = sway::socket_from_environment().value_or("");
        }
        if (m_options.record_folder.empty()) {
            m_options.record_folder = default_record_folder();
        }
    }

    ~SwayKeyboardHook() override {
        remove_bindings();
        if (m_wake >= 0) {
            close(m_wake);
        }
    }

    HookHandle set_windows_hook_ex(HookProc proc) override {
        if (!m_events && !connect()) {
            return 0;
        }
        m_proc = std::move(proc);
        return reinterpret_cast<HookHandle>(this);
    }

    std::intptr_t call_next_hook_ex(HookHandle, int, std::uintptr_t, std::intptr_t) override {
        // A bound key never reaches the application, whatever happens here.
        return 0;
    }

    int get_message() override {
        if (!m_events || m_wake < 0) {
            return -1;
        }
        for (;;) {
            if (m_quit.exchange(false)) {
                return 0;
            }
            std::array<pollfd, 2> fds{pollfd{m_events->fd(), POLLIN, 0}, pollfd{m_wake, POLLIN, 0}};
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return -1;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                std::uint64_t value = 0;
                [[maybe_unused]] auto n = read(m_wake, &value, sizeof value);
                continue;
            }
            auto message = m_events->receive();
            if (!message || message->type == sway::SHUTDOWN_EVENT) {
                return -1;
            }
            if (message->type == sway::BINDING_EVENT) {
                handle_binding(message->payload);
            }
        }
    }

    std::int16_t get_async_key_state(int vk) override {
        const auto key = static_cast<std::uint32_t>(vk);
        const bool ctrl = m_ctrl_down.load();
        const bool alt = m_alt_down.load();
        const bool down = ((key == VK_RCONTROL || key == VK_CONTROL) && ctrl) ||
                          ((key == VK_RMENU || key == VK_MENU) && alt);
        return down ? static_cast<std::int16_t>(0x8000) : 0;
    }

    void post_quit() override {
        remove_bindings();
        m_quit = true;
        if (m_wake >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = write(m_wake, &one, sizeof one);
        }
    }

    void watch_keys(std::vector<std::uint32_t> vks) override {
        std::lock_guard lock(m_mutex);
        m_watched = std::move(vks);
        if (m_bindings) {
            apply_watch();
        }
    }

private:
    bool connect() {
        if (m_options.socket.empty()) {
            return false;
        }
        auto bindings =
            BindingSet::open(m_options.socket, m_options.marker,
                             m_options.record_folder / (m_options.marker + ".sway-bindings"));
        auto events = IpcSocket::connect(m_options.socket);
        if (!bindings || !events ||
            !events->subscribe(nlohmann::json::array({"binding", "shutdown"}))) {
            return false;
        }
        m_events.emplace(std::move(*events));
        std::lock_guard lock(m_mutex);
        m_bindings = std::move(*bindings);
        m_bindings->remove_leftovers();
        apply_watch();
        return true;
    }

    // Under m_mutex: binds what the watched keys need and unbinds the rest.
    void apply_watch() {
        std::vector<KeyBinding> wanted;
        for (std::uint32_t vk : m_watched) {
            if (auto keycode = sway::keycode_for_vk(vk)) {
                for (KeyBinding& binding : sway::key_watch_bindings(*keycode)) {
                    wanted.push_back(std::move(binding));
                }
            }
        }
        for (const KeyBinding& held : m_bindings->bindings()) {
            if (std::find(wanted.begin(), wanted.end(), held) == wanted.end()) {
                // The set forgets it either way; one sway will not unbind is not bound.
                (void)m_bindings->remove(held);
            }
        }
        const std::vector<KeyBinding> held = m_bindings->bindings();
        for (const KeyBinding& binding : wanted) {
            if (std::find(held.begin(), held.end(), binding) == held.end()) {
                // A binding sway refuses leaves that key unwatched, as the X11 hook's
                // unknown key is; the others still work.
                (void)m_bindings->add(binding);
            }
        }
    }

    void remove_bindings() {
        std::lock_guard lock(m_mutex);
        if (m_bindings) {
            m_bindings->remove_all();
        }
    }

    std::atomic<bool>& down_flag(std::uint32_t vk) {
        return vk == VK_RMENU ? m_alt_down : m_ctrl_down;
    }

    void handle_binding(const std::string& payload) {
        const auto event = nlohmann::json::parse(payload, nullptr, false);
        const auto tag = sway::binding_tag(event, m_options.marker);
        const auto key = tag ? sway::key_watch_event(*tag) : std::nullopt;
        if (!key) {
            return;
        }
        const std::uint32_t vk = sway::vk_for_keycode(key->keycode);
        std::atomic<bool>& down = down_flag(vk);
        if (key->down) {
            if (down.load()) {
                deliver(vk, false); // its key-up was lost
            }
            down = true;
            deliver(vk, true);
        } else if (down.exchange(false)) {
            deliver(vk, false);
        }
    }

    void deliver(std::uint32_t vk, bool press) {
        KbdLlHookStruct info;
        info.vkCode = vk;
        info.scanCode = sway::keycode_for_vk(vk).value_or(0);
        // The system variants go out for Alt held without Ctrl, as the X11 backend does.
        const bool sys = vk == VK_RMENU && !m_ctrl_down.load();
        const std::uintptr_t message =
            press ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
        if (m_proc) {
            m_proc(HC_ACTION, message, reinterpret_cast<std::intptr_t>(&info));
        }
    }

    SwayKeyboardHookOptions m_options;
    const int m_wake; // eventfd that wakes get_message for post_quit
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_ctrl_down{false}; // written on the hook thread
    std::atomic<bool> m_alt_down{false};  // written on the hook thread

    // Hook thread only.
    std::optional<IpcSocket> m_events;
    HookProc m_proc;

    std::mutex m_mutex;
    std::vector<std::uint32_t> m_watched;   // guarded by m_mutex
    std::unique_ptr<BindingSet> m_bindings; // guarded by m_mutex
};

} // namespace

std::unique_ptr<KeyboardHook> create_sway_keyboard_hook(SwayKeyboardHookOptions options) {
    return std::make_unique<SwayKeyboardHook>(std::move(options));
}

} // namespace quorvel::platform
