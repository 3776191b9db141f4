#include "tests/integration/kwin_keys/kwin_hook_thread.h"

#include <chrono>

#include <gio/gio.h>

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

GDBusConnection* open_bus(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* args) {
    return g_dbus_connection_call_sync(bus, "org.kde.kglobalaccel", path, interface, method, args,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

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

std::vector<std::string> component_actions(const std::string& address,
                                           const std::string& component) {
    std::vector<std::string> names;
    GDBusConnection* bus = open_bus(address);
    if (bus == nullptr) {
        return names;
    }
    GVariant* path_reply = call(bus, "/kglobalaccel", "org.kde.KGlobalAccel", "getComponent",
                                g_variant_new("(s)", component.c_str()));
    if (path_reply != nullptr) {
        const gchar* path = nullptr;
        g_variant_get(path_reply, "(&o)", &path);
        GVariant* reply =
            call(bus, path, "org.kde.kglobalaccel.Component", "shortcutNames", nullptr);
        if (reply != nullptr) {
            GVariantIter* iter = nullptr;
            g_variant_get(reply, "(as)", &iter);
            const gchar* name = nullptr;
            while (g_variant_iter_next(iter, "&s", &name)) {
                names.emplace_back(name);
            }
            g_variant_iter_free(iter);
            g_variant_unref(reply);
        }
        g_variant_unref(path_reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return names;
}

void leave_bindings_behind(const std::string& address, const std::string& component,
                           const std::vector<std::string>& actions) {
    GDBusConnection* bus = open_bus(address);
    if (bus == nullptr) {
        return;
    }
    for (const auto& action : actions) {
        const gchar* id[] = {component.c_str(), action.c_str(), "Quorvel", action.c_str(), nullptr};
        if (GVariant* r = call(bus, "/kglobalaccel", "org.kde.KGlobalAccel", "doRegister",
                               g_variant_new("(^as)", id))) {
            g_variant_unref(r);
        }
        const std::int32_t ctrl = 0x01000021;
        GVariant* keys =
            g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, &ctrl, 1, sizeof(std::int32_t));
        if (GVariant* r = call(bus, "/kglobalaccel", "org.kde.KGlobalAccel", "setShortcut",
                               g_variant_new("(^as@aiu)", id, keys, 6u))) {
            g_variant_unref(r);
        }
    }
    // No unregister: the connection just goes, as with a crash.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

} // namespace quorvel::test
