// The key watch over kglobalaccel (platform/kglobalaccel): one action bound to the watched
// modifier key alone, whose press and release signals are the key's.
#include "platform/keyboard_hook/keyboard_hook_kwin.h"
#include "platform/kglobalaccel/kglobalaccel.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <glib.h>

namespace quorvel::platform {
namespace {

// Qt::Key values: modifier keys alone, without sides.
constexpr std::int32_t QT_KEY_CONTROL = 0x01000021;
constexpr std::int32_t QT_KEY_ALT = 0x01000023;
constexpr std::int32_t QT_KEY_ALTGR = 0x01001103;
// Right Alt is AltGr on most layouts and Alt on some ("us"): bind both.
std::vector<std::int32_t> qt_keys_for(std::uint32_t vk) {
    if (vk == VK_RMENU) {
        return {QT_KEY_ALTGR, QT_KEY_ALT};
    }
    return {QT_KEY_CONTROL};
}

std::uint32_t generic_of(std::uint32_t vk) {
    return vk == VK_RMENU ? VK_MENU : VK_CONTROL;
}

// The xkb keycode, which is what the X11 backend puts in scanCode.
std::uint32_t keycode_of(std::uint32_t vk) {
    return vk == VK_RMENU ? 108 : 105;
}

struct ContextUnref {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;

class KwinHook final : public KwinKeyboardHook {
public:
    explicit KwinHook(KwinKeyboardHookOptions options)
        : m_options(std::move(options))
        , m_watched(m_options.watched_vk) {}

    ~KwinHook() override {
        if (m_options.seat) {
            m_options.seat->on_own_keys_ended(nullptr);
        }
        remove_binding();
    }

    HookHandle set_windows_hook_ex(HookProc proc) override {
        if (!m_client && !connect()) {
            // A refused key leaves no keyless action in the user's shortcut settings.
            remove_binding();
            m_client.reset();
            return 0;
        }
        {
            std::lock_guard lock(m_proc_mutex);
            m_proc = std::move(proc);
        }
        return reinterpret_cast<HookHandle>(this);
    }

    std::intptr_t call_next_hook_ex(HookHandle, int, std::uintptr_t, std::intptr_t) override {
        // kglobalaccel passes the key on to the focused window whatever happens here.
        return 0;
    }

    int get_message() override {
        if (!m_client) {
            return -1;
        }
        g_main_context_push_thread_default(m_context.get());
        listen_to_own_keys(true);
        while (!m_quit.load() && !m_closed.load()) {
            g_main_context_iteration(m_context.get(), TRUE);
        }
        listen_to_own_keys(false);
        g_main_context_pop_thread_default(m_context.get());
        if (m_closed.load()) {
            return -1;
        }
        m_quit.store(false);
        remove_binding();
        return 0;
    }

    std::int16_t get_async_key_state(int vk) override {
        const std::uint32_t down = m_down.load();
        const auto code = static_cast<std::uint32_t>(vk);
        return down != 0 && (code == down || code == generic_of(down))
                   ? static_cast<std::int16_t>(0x8000)
                   : std::int16_t{0};
    }

    void post_quit() override {
        m_quit.store(true);
        if (m_context) {
            g_main_context_wakeup(m_context.get());
        }
    }

    void watch_key(std::uint32_t vk) override {
        m_watched.store(vk == VK_RMENU ? VK_RMENU : VK_RCONTROL);
        if (m_context) {
            g_main_context_invoke_full(
                m_context.get(), G_PRIORITY_DEFAULT,
                [](gpointer self) {
                    static_cast<KwinHook*>(self)->bind_watched_key();
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
        }
    }

private:
    bool connect() {
        m_context.reset(g_main_context_new());
        g_main_context_push_thread_default(m_context.get());
        // The key is bound only once the bus routes the component's signals to us.
        const bool ok = open_client() && register_component() && subscribe() && bind_watched_key();
        g_main_context_pop_thread_default(m_context.get());
        // Actions that ended before the hook existed were never fenced; their signals are
        // long gone, and must not make the user's next key look like ours. From here on our
        // actions wait for their fence, which get_message answers.
        if (ok && m_options.seat) {
            m_fenced = m_options.seat->own_keys_ended();
            listen_to_own_keys(true);
        }
        return ok;
    }

    // From the install until get_message returns; fences are answered while it runs.
    void listen_to_own_keys(bool on) {
        if (!m_options.seat) {
            return;
        }
        if (!on) {
            m_options.seat->on_own_keys_ended(nullptr);
            return;
        }
        m_options.seat->on_own_keys_ended([this] {
            g_main_context_invoke_full(
                m_context.get(), G_PRIORITY_HIGH,
                [](gpointer self) {
                    static_cast<KwinHook*>(self)->start_fence();
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
        });
    }

    // With m_context the thread-default context: the client's signals come there.
    bool open_client() {
        auto client = kglobalaccel::Client::connect(m_options.bus_address);
        if (!client) {
            return false;
        }
        m_client = std::move(*client);
        m_client->on_closed([this] {
            m_closed.store(true);
            g_main_context_wakeup(m_context.get());
        });
        return true;
    }

    [[nodiscard]] kglobalaccel::ActionId action_id() const {
        return {m_options.component, KWIN_SHORTCUT_ACTION, "Quorvel", "Push to talk"};
    }

    bool register_component() {
        if (!m_client->register_action(action_id())) {
            return false;
        }
        remove_other_actions();
        return true;
    }

    // A run of an older version may have left actions of other names in the component.
    void remove_other_actions() {
        auto names = m_client->action_names(m_options.component);
        for (const std::string& name : names.value_or(std::vector<std::string>{})) {
            if (name != KWIN_SHORTCUT_ACTION) {
                // One that is gone already needs no removing.
                (void)m_client->unregister(m_options.component, name);
            }
        }
    }

    // Hook thread (or connect()).
    bool bind_watched_key() {
        const std::uint32_t vk = m_watched.load();
        auto held = m_client->set_shortcut(action_id(), qt_keys_for(vk));
        // A key another component holds is refused: it is not among the keys held.
        const bool bound = held && !held->empty();
        m_bound_vk.store(bound ? vk : 0);
        return bound;
    }

    void remove_binding() {
        if (m_client) {
            // Gone already (another run removed it) is as good as removed.
            (void)m_client->unregister(m_options.component, KWIN_SHORTCUT_ACTION);
        }
    }

    bool subscribe() {
        return m_client
            ->subscribe(m_options.component,
                        [this](const std::string& action, kglobalaccel::ShortcutEvent event) {
                            on_signal(action, event == kglobalaccel::ShortcutEvent::Pressed);
                        })
            .has_value();
    }

    // ---- hook thread ---------------------------------------------------------------------
    // A round trip to kglobalaccel after an action of ours ended: every signal our keys
    // caused was sent before its answer, so whatever arrives before it is ours.
    void start_fence() {
        if (m_fence_pending || !m_options.seat) {
            return;
        }
        const std::uint64_t target = m_options.seat->own_keys_ended();
        if (target <= m_fenced) {
            return;
        }
        m_fence_pending = true;
        m_fence_target = target;
        m_client->ping([this] {
            m_fence_pending = false;
            m_fenced = m_fence_target;
            m_options.seat->own_keys_seen(m_fenced);
            start_fence();
        });
    }

    bool caused_by_own_keys() {
        if (!m_options.seat) {
            return false;
        }
        if (m_options.seat->own_keys_in_flight()) {
            return true;
        }
        if (m_options.seat->own_keys_ended() > m_fenced) {
            start_fence();
            return true;
        }
        return false;
    }

    void on_signal(const std::string& action, bool pressed) {
        if (action != KWIN_SHORTCUT_ACTION || caused_by_own_keys()) {
            return;
        }
        const std::uint32_t vk = pressed ? m_bound_vk.load() : m_down.load();
        if (vk == 0 || (pressed == (m_down.load() != 0))) {
            return; // a repeat, or a release of a press we never delivered
        }
        m_down.store(pressed ? vk : 0);
        if (m_options.seat) {
            m_options.seat->set_held_key(pressed ? vk : 0);
        }
        deliver(vk, pressed);
    }

    void deliver(std::uint32_t vk, bool pressed) {
        KbdLlHookStruct info;
        info.vkCode = vk;
        info.scanCode = keycode_of(vk);
        info.time = static_cast<std::uint32_t>(g_get_monotonic_time() / 1000);
        const bool sys = vk == VK_RMENU;
        const std::uintptr_t message =
            pressed ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
        HookProc proc;
        {
            std::lock_guard lock(m_proc_mutex);
            proc = m_proc;
        }
        if (proc) {
            proc(HC_ACTION, message, reinterpret_cast<std::intptr_t>(&info));
        }
    }

    const KwinKeyboardHookOptions m_options;
    std::atomic<std::uint32_t> m_watched;     // atomic, seq_cst
    std::atomic<std::uint32_t> m_bound_vk{0}; // atomic, seq_cst
    std::atomic<std::uint32_t> m_down{0};     // the delivered key that is down; atomic
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_closed{false};

    ContextPtr m_context; // set by set_windows_hook_ex, iterated by get_message only
    // Set by set_windows_hook_ex; its signals come in m_context. Declared after the context
    // so that it goes first.
    std::unique_ptr<kglobalaccel::Client> m_client;

    // Hook thread only.
    bool m_fence_pending = false;
    std::uint64_t m_fence_target = 0;
    std::uint64_t m_fenced = 0;

    std::mutex m_proc_mutex;
    HookProc m_proc; // guarded by m_proc_mutex
};

} // namespace

std::unique_ptr<KwinKeyboardHook> create_kwin_keyboard_hook(KwinKeyboardHookOptions options) {
    return std::make_unique<KwinHook>(std::move(options));
}

} // namespace quorvel::platform
