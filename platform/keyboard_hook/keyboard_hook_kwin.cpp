// kglobalaccel's D-Bus interface in KWin 5.27 (org.kde.KGlobalAccel on /kglobalaccel, and
// org.kde.kglobalaccel.Component on the component's path) as introspected from the running
// service: an action is named by [component, action, component label, action label];
// setShortcut takes Qt key codes; the component emits globalShortcutPressed and
// globalShortcutReleased (component, action, timestamp).
#include "platform/keyboard_hook/keyboard_hook_kwin.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <gio/gio.h>

namespace quorvel::platform {
namespace {

constexpr const char* SERVICE = "org.kde.kglobalaccel";
constexpr const char* ROOT_PATH = "/kglobalaccel";
constexpr const char* ROOT_INTERFACE = "org.kde.KGlobalAccel";
constexpr const char* COMPONENT_INTERFACE = "org.kde.kglobalaccel.Component";
constexpr int CALL_TIMEOUT_MS = 5000;

// Qt::Key values: modifier keys alone, without sides.
constexpr std::int32_t QT_KEY_CONTROL = 0x01000021;
constexpr std::int32_t QT_KEY_ALT = 0x01000023;
constexpr std::int32_t QT_KEY_ALTGR = 0x01001103;
// setShortcut flags: the key is present now, and takes no saved key instead of ours.
constexpr std::uint32_t SET_PRESENT = 2;
constexpr std::uint32_t NO_AUTOLOADING = 4;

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

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
struct ObjectUnref {
    void operator()(void* o) const { g_object_unref(o); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
struct ContextUnref {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;

// One synchronous call; none when it failed.
VariantPtr call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                GVariant* args, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, SERVICE, path, interface, method, args,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS,
                                                  nullptr, &error);
    if (error != nullptr) {
        g_error_free(error);
        return nullptr;
    }
    return VariantPtr(reply);
}

class KwinHook final : public KwinKeyboardHook {
public:
    explicit KwinHook(KwinKeyboardHookOptions options)
        : m_options(std::move(options))
        , m_watched(m_options.watched_vk) {}

    ~KwinHook() override {
        if (m_options.seat) {
            m_options.seat->on_own_keys_ended(nullptr);
        }
        if (m_bus) {
            if (m_subscription != 0) {
                g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
            }
            remove_binding();
            g_dbus_connection_close_sync(m_bus.get(), nullptr, nullptr);
        }
    }

    HookHandle set_windows_hook_ex(HookProc proc) override {
        if (!m_bus && !connect()) {
            m_bus.reset();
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
        if (!m_bus) {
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
        const bool ok = open_bus() && register_component() && subscribe() && bus_took_requests() &&
                        bind_watched_key();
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

    bool open_bus() {
        GError* error = nullptr;
        gchar* address = m_options.bus_address.empty()
                             ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                             : g_strdup(m_options.bus_address.c_str());
        if (address == nullptr) {
            g_clear_error(&error);
            return false;
        }
        // A connection of our own: its signals are dispatched on the hook thread only.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (bus == nullptr) {
            g_clear_error(&error);
            return false;
        }
        m_bus.reset(bus);
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_signal_connect(bus, "closed",
                         G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer self) {
                             static_cast<KwinHook*>(self)->m_closed.store(true);
                         }),
                         this);
        return true;
    }

    GVariant* action_id() const {
        const gchar* id[] = {m_options.component.c_str(), KWIN_SHORTCUT_ACTION, "Quorvel",
                             "Push to talk", nullptr};
        return g_variant_new_strv(id, -1);
    }

    // A round trip to the bus itself: it handles our messages in order, so the match rule
    // of the subscription is in force when the answer comes.
    bool bus_took_requests() {
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
            nullptr, nullptr);
        if (reply == nullptr) {
            return false;
        }
        g_variant_unref(reply);
        return true;
    }

    bool register_component() {
        if (!call(m_bus.get(), ROOT_PATH, ROOT_INTERFACE, "doRegister",
                  g_variant_new("(@as)", action_id()), nullptr)) {
            return false;
        }
        auto path = call(m_bus.get(), ROOT_PATH, ROOT_INTERFACE, "getComponent",
                         g_variant_new("(s)", m_options.component.c_str()), "(o)");
        if (!path) {
            return false;
        }
        const gchar* object_path = nullptr;
        g_variant_get(path.get(), "(&o)", &object_path);
        m_component_path = object_path;
        remove_other_actions();
        return true;
    }

    // A run of an older version may have left actions of other names in the component.
    void remove_other_actions() {
        auto names = call(m_bus.get(), m_component_path.c_str(), COMPONENT_INTERFACE,
                          "shortcutNames", nullptr, "(as)");
        if (!names) {
            return;
        }
        GVariantIter* iter = nullptr;
        g_variant_get(names.get(), "(as)", &iter);
        const gchar* name = nullptr;
        while (g_variant_iter_next(iter, "&s", &name)) {
            if (std::string(name) != KWIN_SHORTCUT_ACTION) {
                call(m_bus.get(), ROOT_PATH, ROOT_INTERFACE, "unregister",
                     g_variant_new("(ss)", m_options.component.c_str(), name), "(b)");
            }
        }
        g_variant_iter_free(iter);
    }

    // Hook thread (or connect()).
    bool bind_watched_key() {
        const std::uint32_t vk = m_watched.load();
        const std::vector<std::int32_t> keys = qt_keys_for(vk);
        GVariant* list = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, keys.data(), keys.size(),
                                                   sizeof(std::int32_t));
        auto set = call(m_bus.get(), ROOT_PATH, ROOT_INTERFACE, "setShortcut",
                        g_variant_new("(@as@aiu)", action_id(), list, SET_PRESENT | NO_AUTOLOADING),
                        "(ai)");
        if (!set) {
            return false;
        }
        // A key another component holds is refused: the reply lists the keys set.
        gsize count = 0;
        VariantPtr taken(g_variant_get_child_value(set.get(), 0));
        g_variant_get_fixed_array(taken.get(), &count, sizeof(std::int32_t));
        m_bound_vk.store(count > 0 ? vk : 0);
        return count > 0;
    }

    void remove_binding() {
        if (!m_bus) {
            return;
        }
        call(m_bus.get(), ROOT_PATH, ROOT_INTERFACE, "unregister",
             g_variant_new("(ss)", m_options.component.c_str(), KWIN_SHORTCUT_ACTION), "(b)");
    }

    bool subscribe() {
        m_subscription = g_dbus_connection_signal_subscribe(
            m_bus.get(), SERVICE, COMPONENT_INTERFACE, nullptr, m_component_path.c_str(),
            m_options.component.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
               GVariant* args,
               gpointer self) { static_cast<KwinHook*>(self)->on_signal(member, args); },
            this, nullptr);
        return m_subscription != 0;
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
        g_dbus_connection_call(
            m_bus.get(), SERVICE, ROOT_PATH, "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer self) {
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                if (reply != nullptr) {
                    g_variant_unref(reply);
                }
                auto* hook = static_cast<KwinHook*>(self);
                hook->m_fence_pending = false;
                hook->m_fenced = hook->m_fence_target;
                hook->m_options.seat->own_keys_seen(hook->m_fenced);
                hook->start_fence();
            },
            this);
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

    void on_signal(const gchar* member, GVariant* args) {
        const gchar* component = nullptr;
        const gchar* action = nullptr;
        gint64 timestamp = 0;
        if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(ssx)"))) {
            return;
        }
        g_variant_get(args, "(&s&sx)", &component, &action, &timestamp);
        const std::string name = member;
        const bool pressed = name == "globalShortcutPressed";
        if ((!pressed && name != "globalShortcutReleased") ||
            std::string(action) != KWIN_SHORTCUT_ACTION || caused_by_own_keys()) {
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
    ConnectionPtr m_bus;  // set by set_windows_hook_ex
    std::string m_component_path;
    guint m_subscription = 0;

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
