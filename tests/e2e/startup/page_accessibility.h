// The program's pages as an assistive tool reaches them. A bus of the test's own stands in
// for the accessibility bus (the program gets its address as AT_SPI_BUS_ADDRESS); the web
// process puts every element of its pages there as an AT-SPI object, so a test can press
// a button by its label, the way a screen reader's user would, find where it is, or read
// the texts a page shows.
#pragma once

#include "tests/e2e/startup/bus_client.h"

#include <gio/gio.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

class PageAccessibility {
public:
    explicit PageAccessibility(const std::string& address)
        : m_bus(address) {}

    // Presses the push button labelled `label` on any page; false while there is none.
    bool press(const std::string& label) {
        const auto button = find_button(label);
        if (!button) {
            return false;
        }
        GVariant* done = m_bus.call(button->first.c_str(), button->second.c_str(),
                                    "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", 0));
        bool pressed = false;
        if (done != nullptr) {
            g_variant_get(done, "(b)", &pressed);
            g_variant_unref(done);
        }
        return pressed;
    }

    // Where the push button labelled `label` lies on the screen, while there is one.
    struct Extents {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    std::optional<Extents> button_extents(const std::string& label) {
        const auto button = find_button(label);
        if (!button) {
            return std::nullopt;
        }
        GVariant* reply =
            m_bus.call(button->first.c_str(), button->second.c_str(), "org.a11y.atspi.Component",
                       "GetExtents", g_variant_new("(u)", COORDS_SCREEN));
        if (reply == nullptr) {
            return std::nullopt;
        }
        Extents e;
        g_variant_get(reply, "((iiii))", &e.x, &e.y, &e.width, &e.height);
        g_variant_unref(reply);
        return e;
    }

    // Whether an element of some page holds exactly `text`.
    bool shows_text(const std::string& text) {
        for (const std::string& peer : m_bus.unique_names()) {
            for (const std::string& object : objects(peer)) {
                if (text_of(peer, object) == text) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    static constexpr guint32 ROLE_PUSH_BUTTON = 43;
    static constexpr guint32 COORDS_SCREEN = 0;
    static constexpr const char* ROOTS = "/org/a11y/webkit/accessible";
    static constexpr const char* OBJECTS = "/org/a11y/atspi/accessible";

    // The objects a peer keeps below `folder`, as its introspection lists them.
    std::vector<std::string> children_of(const std::string& peer, const std::string& folder) {
        std::vector<std::string> paths;
        GVariant* xml = m_bus.call(peer.c_str(), folder.c_str(),
                                   "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
        if (xml == nullptr) {
            return paths;
        }
        const gchar* text = nullptr;
        g_variant_get(xml, "(&s)", &text);
        if (GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(text, nullptr)) {
            for (GDBusNodeInfo** node = info->nodes; node != nullptr && *node != nullptr; ++node) {
                paths.push_back(folder + "/" + (*node)->path);
            }
            g_dbus_node_info_unref(info);
        }
        g_variant_unref(xml);
        return paths;
    }

    // The page's elements. A web process makes the objects of an element's children only
    // once an assistive tool has asked for them, so ask every object until no new ones come.
    std::vector<std::string> objects(const std::string& peer) {
        std::set<std::string> asked;
        std::vector<std::string> known = children_of(peer, ROOTS);
        while (true) {
            bool grew = false;
            for (const std::string& object : known) {
                if (!asked.insert(object).second) {
                    continue;
                }
                grew = true;
                m_bus.send(peer.c_str(), object.c_str(), "org.a11y.atspi.Accessible", "GetChildren",
                           nullptr);
            }
            if (!grew) {
                return known;
            }
            known = children_of(peer, OBJECTS);
        }
    }

    // The peer and object of the push button labelled `label`.
    std::optional<std::pair<std::string, std::string>> find_button(const std::string& label) {
        for (const std::string& peer : m_bus.unique_names()) {
            for (const std::string& object : objects(peer)) {
                if (name_of(peer, object) == label && role_of(peer, object) == ROLE_PUSH_BUTTON) {
                    return std::pair(peer, object);
                }
            }
        }
        return std::nullopt;
    }

    // The whole text of an object that has a text (empty for one that has none).
    std::string text_of(const std::string& peer, const std::string& object) {
        GVariant* reply = m_bus.call(peer.c_str(), object.c_str(), "org.a11y.atspi.Text", "GetText",
                                     g_variant_new("(ii)", 0, -1));
        std::string text;
        if (reply != nullptr) {
            const gchar* chars = nullptr;
            g_variant_get(reply, "(&s)", &chars);
            text = chars;
            g_variant_unref(reply);
        }
        return text;
    }

    std::string name_of(const std::string& peer, const std::string& object) {
        GVariant* reply =
            m_bus.call(peer.c_str(), object.c_str(), "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"));
        std::string name;
        if (reply != nullptr) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                name = g_variant_get_string(value, nullptr);
            }
            g_variant_unref(value);
            g_variant_unref(reply);
        }
        return name;
    }

    guint32 role_of(const std::string& peer, const std::string& object) {
        GVariant* reply = m_bus.call(peer.c_str(), object.c_str(), "org.a11y.atspi.Accessible",
                                     "GetRole", nullptr);
        guint32 role = 0;
        if (reply != nullptr) {
            g_variant_get(reply, "(u)", &role);
            g_variant_unref(reply);
        }
        return role;
    }

    BusClient m_bus;
};

} // namespace quorvel::test
