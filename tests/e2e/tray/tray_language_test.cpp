// The real program's tray menu, clicked over dbusmenu as a desktop's tray host does:
// choosing "English" relabels every entry, checks only "English" and writes the setting.
#include "tests/e2e/startup/startup_desktop.h"

#include <gio/gio.h>

#include <string>
#include <vector>

namespace quorvel::test {
namespace {

// A dbusmenu entry as the tray host sees it.
struct Entry {
    int id = 0;
    std::string label;
    int toggle_state = -1; // -1 when the entry has no check mark
    std::vector<Entry> children;
};

Entry read_entry(GVariant* layout) {
    Entry entry;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    gint32 id = 0;
    g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
    entry.id = id;
    const gchar* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label)) {
        entry.label = label;
    }
    gint32 state = 0;
    if (g_variant_lookup(properties, "toggle-state", "i", &state)) {
        entry.toggle_state = state;
    }
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        entry.children.push_back(read_entry(child));
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return entry;
}

class TrayHost {
public:
    explicit TrayHost(const std::string& address) {
        GError* error = nullptr;
        m_bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_NE(m_bus, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
    }
    ~TrayHost() {
        if (m_bus != nullptr) {
            g_object_unref(m_bus);
        }
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // Finds the bus name of the program's process.
    bool attach(pid_t pid) {
        GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ListNames", nullptr);
        if (names == nullptr) {
            return false;
        }
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get(names, "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &name)) {
            if (name[0] != ':') {
                continue;
            }
            GVariant* owner =
                call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", g_variant_new("(s)", name));
            if (owner != nullptr) {
                guint32 owner_pid = 0;
                g_variant_get(owner, "(u)", &owner_pid);
                g_variant_unref(owner);
                if (pid_t(owner_pid) == pid) {
                    m_name = name;
                }
            }
        }
        g_variant_iter_free(iter);
        g_variant_unref(names);
        return !m_name.empty();
    }

    std::optional<Entry> layout() {
        GVariant* reply = call(m_name.c_str(), MENU_PATH, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (reply == nullptr) {
            return std::nullopt;
        }
        guint32 revision = 0;
        GVariant* root = nullptr;
        g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
        Entry entry = read_entry(root);
        g_variant_unref(root);
        g_variant_unref(reply);
        return entry;
    }

    void click(int id) {
        GVariant* done = call(m_name.c_str(), MENU_PATH, "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (done != nullptr) {
            g_variant_unref(done);
        }
    }

private:
    static constexpr const char* MENU_PATH = "/org/ayatana/NotificationItem/main/Menu";

    GVariant* call(const char* dest, const char* path, const char* iface, const char* method,
                   GVariant* args) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(m_bus, dest, path, iface, method, args, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        g_clear_error(&error);
        return reply;
    }

    GDBusConnection* m_bus = nullptr;
    std::string m_name;
};

std::vector<std::string> labels(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        out.push_back(e.label);
    }
    return out;
}

std::vector<int> toggles(const std::vector<Entry>& entries) {
    std::vector<int> out;
    for (const auto& e : entries) {
        out.push_back(e.toggle_state);
    }
    return out;
}

TEST(TrayMenu, ChoosingEnglishRelabelsEveryEntryAndStoresIt) {
    Desktop desktop;
    fs::create_directories(desktop.data_dir());
    std::ofstream(desktop.data_dir() / "settings.json")
        << R"({"ui_language": "zh-CN", "language": "zh-hk"})";
    ChildProcess app = desktop.start("app");
    ASSERT_TRUE(desktop.wait_for_log(STARTED)) << app.stderr_text();

    TrayHost host(desktop.bus());
    ASSERT_TRUE(wait_until([&] { return host.attach(app.pid()); }, 10s));
    std::optional<Entry> menu;
    ASSERT_TRUE(wait_until(
        [&] {
            menu = host.layout();
            return menu && menu->children.size() == 6;
        },
        10s));
    EXPECT_EQ(labels(menu->children), (std::vector<std::string>{"输入历史", "输入语言", "界面语言",
                                                                "设置", "关于", "退出"}));
    ASSERT_EQ(menu->children[1].children.size(), 5u);
    ASSERT_EQ(menu->children[2].children.size(), 3u);
    EXPECT_EQ(toggles(menu->children[1].children), (std::vector<int>{0, 0, 0, 1, 0}));
    EXPECT_EQ(toggles(menu->children[2].children), (std::vector<int>{1, 0, 0}));

    host.click(menu->children[2].children[2].id); // "English"

    const std::vector<std::string> english_main{
        "Input History", "Recognition Language", "UI Language", "Settings", "About", "Quit"};
    const std::vector<std::string> english_recognition{"Auto (CN & EN)", "Chinese (Mandarin)",
                                                       "English", "Cantonese (Simp.)",
                                                       "Cantonese (Trad.)"};
    EXPECT_TRUE(wait_until(
        [&] {
            menu = host.layout();
            return menu && menu->children.size() == 6 && labels(menu->children) == english_main &&
                   labels(menu->children[1].children) == english_recognition &&
                   toggles(menu->children[2].children) == std::vector<int>{0, 0, 1};
        },
        10s))
        << "menu now: " << (menu ? ::testing::PrintToString(labels(menu->children)) : "none");
    EXPECT_EQ(labels(menu->children[2].children),
              (std::vector<std::string>{"简体中文", "繁体中文", "English"}));
    EXPECT_EQ(toggles(menu->children[1].children), (std::vector<int>{0, 0, 0, 1, 0}));

    std::string settings;
    EXPECT_TRUE(wait_until(
        [&] {
            settings = read_file(desktop.data_dir() / "settings.json");
            return settings.find(R"("ui_language": "en")") != std::string::npos;
        },
        10s))
        << settings;
    EXPECT_NE(settings.find(R"("language": "zh-hk")"), std::string::npos) << settings;
    app.terminate();
}

} // namespace
} // namespace quorvel::test
