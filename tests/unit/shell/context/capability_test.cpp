// The program's capability as generated from config/: what the pages may call, where.
#include "shell/context/capability.h"
#include "src/ui/generated_context.h"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvel {
namespace {

using shell::Caller;
using shell::check_permission;

const shell::Capability& capability() {
    static const shell::Capability c = generated::capability();
    return c;
}

TEST(Capability, GrantsExactlyTheHundredOperations) {
    const auto& ops = capability().operations;
    EXPECT_EQ(ops.size(), 100u);
    EXPECT_EQ(std::set<std::string>(ops.begin(), ops.end()).size(), ops.size());
    EXPECT_TRUE(std::is_sorted(ops.begin(), ops.end()));
    std::map<std::string, int> per_facility;
    for (const auto& op : ops) {
        auto bar = op.find('|');
        per_facility[op.substr(7, bar - 7)]++;
    }
    const std::map<std::string, int> expected{
        {"app", 7},
        {"event", 4},
        {"image", 5},
        {"menu", 22},
        {"path", 8},
        {"resources", 1},
        {"tray", 11},
        {"webview", 4},
        {"window", 28},
        {"clipboard-manager", 1},
        {"global-shortcut", 3},
        {"opener", 2},
        {"updater", 4},
    };
    EXPECT_EQ(per_facility, expected);
    EXPECT_EQ(capability().windows, (std::vector<std::string>{"main", "overlay", "web_view"}));
}

struct PermissionCase {
    const char* operation;
    const char* window;
    bool from_app_scheme;
    const char* url;   // for open_url; null for none
    const char* error; // null when allowed
};

TEST(Capability, ChecksOperationWindowOriginAndUrlScope) {
    const PermissionCase cases[] = {
        {"plugin:window|set_size", "overlay", true, nullptr, nullptr},
        {"plugin:window|start_dragging", "overlay", true, nullptr, nullptr},
        {"plugin:window|outer_position", "overlay", true, nullptr, nullptr},
        {"plugin:window|scale_factor", "overlay", true, nullptr, nullptr},
        {"plugin:clipboard-manager|write_text", "main", true, nullptr, nullptr},
        {"plugin:event|listen", "web_view", true, nullptr, nullptr},
        {"plugin:window|set_position", "main", true, nullptr,
         "plugin:window|set_position not allowed"},
        {"plugin:window|show", "main", true, nullptr, "plugin:window|show not allowed"},
        {"plugin:window|hide", "overlay", true, nullptr, "plugin:window|hide not allowed"},
        {"plugin:window|close", "main", true, nullptr, "plugin:window|close not allowed"},
        {"plugin:window|set_always_on_top", "overlay", true, nullptr,
         "plugin:window|set_always_on_top not allowed"},
        {"plugin:clipboard-manager|read_text", "main", true, nullptr,
         "plugin:clipboard-manager|read_text not allowed"},
        {"plugin:autostart|enable", "main", true, nullptr, "plugin:autostart|enable not allowed"},
        {"plugin:log|log", "main", true, nullptr, "plugin:log|log not allowed"},
        {"plugin:Window|set_size", "overlay", true, nullptr, "plugin:Window|set_size not allowed"},
        {"plugin:window|set_size", "settings", true, nullptr,
         "plugin:window|set_size not allowed on window `settings`"},
        {"plugin:window|set_size", "Main", true, nullptr,
         "plugin:window|set_size not allowed on window `Main`"},
        {"plugin:window|set_size", "main", false, nullptr,
         "plugin:window|set_size not allowed from a remote origin"},
        {"plugin:opener|open_url", "main", true, "https://example.org/a", nullptr},
        {"plugin:opener|open_url", "main", true, "http://example.org", nullptr},
        {"plugin:opener|open_url", "main", true, "mailto:someone@example.org", nullptr},
        {"plugin:opener|open_url", "main", true, "tel:+123", nullptr},
        {"plugin:opener|open_url", "main", true, "file:///etc/passwd",
         "url not allowed: file:///etc/passwd"},
        {"plugin:opener|open_url", "main", true, "javascript:alert(1)",
         "url not allowed: javascript:alert(1)"},
        {"plugin:opener|open_url", "main", true, "HTTPS://example.org",
         "url not allowed: HTTPS://example.org"},
        {"plugin:opener|open_url", "main", true, nullptr, "url not allowed: (none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " from " + c.window);
        nlohmann::json args = nlohmann::json::object();
        if (c.url != nullptr) {
            args["url"] = c.url;
        }
        auto result =
            check_permission(capability(), Caller{c.from_app_scheme, c.window}, c.operation, args);
        if (c.error == nullptr) {
            EXPECT_TRUE(result.has_value()) << result.error().text();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().text(), c.error);
        }
    }
}

TEST(Capability, PermissionListsDeclareEveryGrantedOperation) {
    auto lists = generated::permission_lists();
    std::set<std::string> declared;
    for (const auto& facility : lists) {
        for (const auto& permission : facility.permissions) {
            declared.insert(permission);
        }
    }
    for (const auto& op : capability().operations) {
        auto bar = op.find('|');
        std::string facility = op.substr(7, bar - 7);
        std::string name = op.substr(bar + 1);
        std::replace(name.begin(), name.end(), '_', '-');
        EXPECT_TRUE(declared.contains(facility + ":allow-" + name)) << op;
    }
    bool has_autostart = false;
    bool has_log = false;
    for (const auto& facility : lists) {
        has_autostart |= facility.facility == "autostart";
        has_log |= facility.facility == "log";
    }
    EXPECT_TRUE(has_autostart);
    EXPECT_TRUE(has_log);
}

} // namespace
} // namespace quorvel
