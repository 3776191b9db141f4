#include "platform/kglobalaccel/kglobalaccel.h"

#include <mutex>

#include <gio/gio.h>

namespace quorvel::platform::kglobalaccel {

namespace {

constexpr const char* SERVICE = "org.kde.kglobalaccel";
constexpr const char* ROOT_PATH = "/kglobalaccel";
constexpr const char* ROOT_INTERFACE = "org.kde.KGlobalAccel";
constexpr const char* COMPONENT_INTERFACE = "org.kde.kglobalaccel.Component";
constexpr int CALL_TIMEOUT_MS = 5000;
// setShortcut flags: the key is present now, and no saved key takes the place of ours.
constexpr std::uint32_t SET_PRESENT = 2;
constexpr std::uint32_t NO_AUTOLOADING = 4;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

std::string take_message(GError* error) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

GVariant* action_id(const ActionId& id) {
    const gchar* parts[] = {id.component.c_str(), id.action.c_str(), id.component_label.c_str(),
                            id.action_label.c_str(), nullptr};
    return g_variant_new_strv(parts, -1);
}

struct Subscription {
    std::string component;
    ShortcutHandler handler;
};

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
               GVariant* args, gpointer data) {
    const auto* subscription = static_cast<const Subscription*>(data);
    const std::string name = member;
    if ((name != "globalShortcutPressed" && name != "globalShortcutReleased") ||
        !g_variant_is_of_type(args, G_VARIANT_TYPE("(ssx)"))) {
        return;
    }
    const gchar* component = nullptr;
    const gchar* action = nullptr;
    gint64 timestamp = 0;
    g_variant_get(args, "(&s&sx)", &component, &action, &timestamp);
    if (subscription->component == component && subscription->handler) {
        subscription->handler(action, name == "globalShortcutPressed" ? ShortcutEvent::Pressed
                                                                      : ShortcutEvent::Released);
    }
}

} // namespace

struct Client::State {
    GDBusConnection* bus = nullptr; // owned
    gulong closed_signal = 0;
    // Connection's main context only (subscribe() and the destructor).
    std::vector<std::pair<guint, std::unique_ptr<Subscription>>> subscriptions;
    std::mutex closed_mutex;
    std::function<void()> closed; // guarded by closed_mutex

    ~State() {
        if (bus == nullptr) {
            return;
        }
        // Once unsubscribed, GLib starts no callback of the subscription any more, so its
        // data can go now.
        for (auto& [id, subscription] : subscriptions) {
            g_dbus_connection_signal_unsubscribe(bus, id);
        }
        if (closed_signal != 0) {
            g_signal_handler_disconnect(bus, closed_signal);
        }
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }

    // One call to the service, answered within CALL_TIMEOUT_MS.
    [[nodiscard]] Result<VariantPtr> call(const char* path, const char* interface,
                                          const char* method, GVariant* args,
                                          const char* reply_type) const {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, SERVICE, path, interface, method, args,
            reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, &error);
        if (reply == nullptr) {
            return fail(std::string("kglobalaccel refused ") + method, take_message(error));
        }
        return VariantPtr(reply);
    }
};

Client::Client(std::unique_ptr<State> state)
    : m_state(std::move(state)) {}

Client::~Client() = default;

Result<std::unique_ptr<Client>> Client::connect(const std::string& bus_address) {
    GError* error = nullptr;
    gchar* address = bus_address.empty()
                         ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                         : g_strdup(bus_address.c_str());
    if (address == nullptr) {
        return fail("No session bus for kglobalaccel", take_message(error));
    }
    // A connection of our own: its signals go to the caller's main context only.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (bus == nullptr) {
        return fail("Failed to connect to the session bus", take_message(error));
    }
    auto state = std::make_unique<State>();
    state->bus = bus;
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    state->closed_signal = g_signal_connect(
        bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
            auto* s = static_cast<State*>(data);
            std::function<void()> closed;
            {
                std::lock_guard lock(s->closed_mutex);
                closed = std::move(s->closed);
            }
            if (closed) {
                closed();
            }
        }),
        state.get());
    return std::unique_ptr<Client>(new Client(std::move(state)));
}

Status Client::register_action(const ActionId& id) {
    auto done = m_state->call(ROOT_PATH, ROOT_INTERFACE, "doRegister",
                              g_variant_new("(@as)", action_id(id)), nullptr);
    if (!done) {
        return std::unexpected(done.error());
    }
    return {};
}

Result<std::vector<std::int32_t>> Client::set_shortcut(const ActionId& id,
                                                       const std::vector<std::int32_t>& keys) {
    GVariant* list = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, keys.data(), keys.size(),
                                               sizeof(std::int32_t));
    auto reply = m_state->call(
        ROOT_PATH, ROOT_INTERFACE, "setShortcut",
        g_variant_new("(@as@aiu)", action_id(id), list, SET_PRESENT | NO_AUTOLOADING), "(ai)");
    if (!reply) {
        return std::unexpected(reply.error());
    }
    VariantPtr held(g_variant_get_child_value(reply->get(), 0));
    gsize count = 0;
    const auto* codes = static_cast<const std::int32_t*>(
        g_variant_get_fixed_array(held.get(), &count, sizeof(std::int32_t)));
    std::vector<std::int32_t> granted;
    for (gsize i = 0; i < count; ++i) {
        if (codes[i] != 0) {
            granted.push_back(codes[i]);
        }
    }
    return granted;
}

Status Client::unregister(const std::string& component, const std::string& action) {
    auto reply = m_state->call(ROOT_PATH, ROOT_INTERFACE, "unregister",
                               g_variant_new("(ss)", component.c_str(), action.c_str()), "(b)");
    if (!reply) {
        return std::unexpected(reply.error());
    }
    gboolean removed = FALSE;
    g_variant_get(reply->get(), "(b)", &removed);
    if (!removed) {
        return fail("kglobalaccel knows no action " + action + " of " + component);
    }
    return {};
}

Result<std::vector<std::string>> Client::action_names(const std::string& component) {
    std::vector<std::string> names;
    // An unknown component is an error of getComponent's own: nothing is registered.
    auto path = m_state->call(ROOT_PATH, ROOT_INTERFACE, "getComponent",
                              g_variant_new("(s)", component.c_str()), "(o)");
    if (!path) {
        return names;
    }
    const gchar* object_path = nullptr;
    g_variant_get(path->get(), "(&o)", &object_path);
    auto reply = m_state->call(object_path, COMPONENT_INTERFACE, "shortcutNames", nullptr, "(as)");
    if (!reply) {
        return std::unexpected(reply.error());
    }
    GVariantIter* iter = nullptr;
    g_variant_get(reply->get(), "(as)", &iter);
    const gchar* name = nullptr;
    while (g_variant_iter_next(iter, "&s", &name)) {
        names.emplace_back(name);
    }
    g_variant_iter_free(iter);
    return names;
}

Status Client::subscribe(const std::string& component, ShortcutHandler handler) {
    auto subscription = std::make_unique<Subscription>(Subscription{component, std::move(handler)});
    // arg0 is the component's name; any object path, so no component need exist yet.
    const guint id = g_dbus_connection_signal_subscribe(
        m_state->bus, SERVICE, COMPONENT_INTERFACE, nullptr, nullptr, component.c_str(),
        G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, subscription.get(), nullptr);
    if (id == 0) {
        return fail("Failed to subscribe to kglobalaccel's signals");
    }
    m_state->subscriptions.emplace_back(id, std::move(subscription));
    // The bus handles our messages in order: once it answered this, the match rule of the
    // subscription is in force.
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(m_state->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                    G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
    if (reply == nullptr) {
        return fail("The session bus did not answer", take_message(error));
    }
    g_variant_unref(reply);
    return {};
}

void Client::ping(std::function<void()> done) {
    g_dbus_connection_call(
        m_state->bus, SERVICE, ROOT_PATH, "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
            // Answered or not, the round trip is over.
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
            if (*done) {
                (*done)();
            }
        },
        new std::function<void()>(std::move(done)));
}

void Client::on_closed(std::function<void()> closed) {
    std::lock_guard lock(m_state->closed_mutex);
    m_state->closed = std::move(closed);
}

} // namespace quorvel::platform::kglobalaccel
