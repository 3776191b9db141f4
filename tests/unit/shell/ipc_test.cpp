// Who may call what through the command channel: the origin rule for every call, and the
// program's real capability for the shell's own operations.
#include "shell/ipc.h"
#include "src/ui/generated_context.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quorvel::shell {
namespace {

constexpr const char* MAIN_PAGE = "quorvel://localhost/";
constexpr const char* OVERLAY_PAGE = "quorvel://localhost/src/overlay/index.html";

struct Case {
    const char* name;
    const char* label;
    const char* page;
    nlohmann::json args;
    bool allowed;
};

TEST(CallCheck, CapabilityDecidesFacilityOperations) {
    const Capability capability = generated::capability();
    const Case cases[] = {
        // What the pages use.
        {"plugin:window|set_size", "overlay", OVERLAY_PAGE, {{"width", 320}, {"height", 80}}, true},
        {"plugin:window|start_dragging", "overlay", OVERLAY_PAGE, {}, true},
        {"plugin:window|outer_position", "overlay", OVERLAY_PAGE, {}, true},
        {"plugin:window|scale_factor", "overlay", OVERLAY_PAGE, {}, true},
        {"plugin:event|listen", "overlay", OVERLAY_PAGE, {{"event", "audio-level"}}, true},
        {"plugin:clipboard-manager|write_text", "main", MAIN_PAGE, {{"text", "hi"}}, true},
        {"plugin:event|listen", "main", MAIN_PAGE, {{"event", "history-updated"}}, true},
        // Granted, but from a window the grant does not name.
        {"plugin:window|set_size", "settings", MAIN_PAGE, {{"width", 1}, {"height", 1}}, false},
        {"plugin:clipboard-manager|write_text", "", MAIN_PAGE, {{"text", "hi"}}, false},
        {"plugin:clipboard-manager|write_text", "Main", MAIN_PAGE, {{"text", "hi"}}, false},
        // Never granted.
        {"plugin:window|show", "main", MAIN_PAGE, {}, false},
        {"plugin:window|hide", "main", MAIN_PAGE, {}, false},
        {"plugin:window|close", "overlay", OVERLAY_PAGE, {}, false},
        {"plugin:window|set_position", "overlay", OVERLAY_PAGE, {{"x", 1}, {"y", 1}}, false},
        {"plugin:window|set_focus", "main", MAIN_PAGE, {}, false},
        {"plugin:window|set_always_on_top", "main", MAIN_PAGE, {{"value", true}}, false},
        {"plugin:clipboard-manager|read_text", "main", MAIN_PAGE, {}, false},
        {"plugin:autostart|enable", "main", MAIN_PAGE, {}, false},
        // The URL-opening scope.
        {"plugin:opener|open_url", "main", MAIN_PAGE, {{"url", "https://example.com/a"}}, true},
        {"plugin:opener|open_url", "main", MAIN_PAGE, {{"url", "mailto:a@b.c"}}, true},
        {"plugin:opener|open_url", "main", MAIN_PAGE, {{"url", "file:///etc/passwd"}}, false},
        {"plugin:opener|open_url", "main", MAIN_PAGE, {{"url", "javascript:alert(1)"}}, false},
        {"plugin:opener|open_url", "main", MAIN_PAGE, {}, false},
        // Granted operation, page not ours.
        {"plugin:window|set_size",
         "overlay",
         "https://example.com/",
         {{"width", 1}, {"height", 1}},
         false},
        {"plugin:clipboard-manager|write_text",
         "main",
         "quorvel://localhost.evil/",
         {{"text", "x"}},
         false},
        // The program's own commands: any of our pages, no capability.
        {"get_history", "main", MAIN_PAGE, {}, true},
        {"get_history", "overlay", OVERLAY_PAGE, {}, true},
        {"save_overlay_position", "anything", MAIN_PAGE, {{"x", 1}, {"y", 2}}, true},
        {"no_such_command", "main", MAIN_PAGE, {}, true}, // refused later as "not found"
        // ... but never from a page that is not on our scheme.
        {"get_history", "main", "https://example.com/", {}, false},
        {"get_history", "main", "file:///tmp/index.html", {}, false},
        {"get_history", "main", "about:blank", {}, false},
        {"get_history", "main", "", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + c.label + " at " + c.page);
        IncomingCall call;
        call.name = c.name;
        call.window_label = c.label;
        call.page_uri = c.page;
        call.args = c.args.is_null() ? nlohmann::json::object() : c.args;
        Status result = check_call(capability, call);
        EXPECT_EQ(result.has_value(), c.allowed) << (result ? "" : result.error().text());
    }
}

TEST(CallCheck, RefusalTextsNameTheCall) {
    const Capability capability = generated::capability();
    IncomingCall call;
    call.name = "plugin:window|show";
    call.window_label = "main";
    call.page_uri = MAIN_PAGE;
    auto refused = check_call(capability, call);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("plugin:window|show"), std::string::npos);

    call.name = "get_history";
    call.page_uri = "https://example.com/";
    refused = check_call(capability, call);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("get_history"), std::string::npos);
}

TEST(CallCheck, AppOriginIsExactlyOurScheme) {
    EXPECT_TRUE(is_app_origin("quorvel://localhost/"));
    EXPECT_TRUE(is_app_origin("quorvel://localhost"));
    EXPECT_TRUE(is_app_origin("quorvel://localhost/src/overlay/index.html?x=1#y"));
    EXPECT_FALSE(is_app_origin("quorvel://localhost.example.com/"));
    EXPECT_FALSE(is_app_origin("quorvel://localhost:8080/"));
    EXPECT_FALSE(is_app_origin("quorvel://other/"));
    EXPECT_FALSE(is_app_origin("http://localhost/"));
    EXPECT_FALSE(is_app_origin("QUORVEL://localhost/"));
}

TEST(CallMessage, ReadsThePostedObject) {
    auto call = parse_message(R"({"id":3,"cmd":"delete_history_entry","args":{"id":7}})", "main",
                              MAIN_PAGE);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->name, "delete_history_entry");
    EXPECT_EQ(call->args, nlohmann::json({{"id", 7}}));
    EXPECT_FALSE(call->raw_bytes);
    EXPECT_EQ(call->window_label, "main");

    // Names are kept exactly as sent, blanks included.
    call = parse_message(R"({"id":1,"cmd":"get_history ","args":{}})", "main", MAIN_PAGE);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->name, "get_history ");

    // No args: an empty object.
    call = parse_message(R"({"id":1,"cmd":"get_settings"})", "main", MAIN_PAGE);
    ASSERT_TRUE(call);
    EXPECT_TRUE(call->args.is_object() && call->args.empty());

    call = parse_message(R"({"id":1,"cmd":"x","bytes":[1,2,3]})", "main", MAIN_PAGE);
    ASSERT_TRUE(call);
    EXPECT_TRUE(call->raw_bytes);

    EXPECT_FALSE(parse_message("not json", "main", MAIN_PAGE));
    EXPECT_FALSE(parse_message("[1,2]", "main", MAIN_PAGE));
    EXPECT_FALSE(parse_message(R"({"id":1,"args":{}})", "main", MAIN_PAGE));
    EXPECT_FALSE(parse_message(R"({"id":1,"cmd":5})", "main", MAIN_PAGE));
}

// A page's argument nested far deeper than any real one: reading it must not recurse once
// per level (a copy of the parsed value did, and overflowed the stack).
TEST(CallMessage, DeeplyNestedArgumentsAreReadWithoutExhaustingTheStack) {
    constexpr std::size_t DEPTH = 300'000;
    const std::string nested = std::string(DEPTH, '[') + std::string(DEPTH, ']');
    for (const char* key : {"args", "bytes"}) {
        SCOPED_TRACE(key);
        const std::string text = fmt::format(
            R"({{"id":1,"cmd":"save_settings","{}":{}}})", key,
            std::string(key) == "args" ? R"({"settings":{"x":)" + nested + "}}" : nested);
        auto call = parse_message(text, "main", MAIN_PAGE);
        ASSERT_TRUE(call);
        const nlohmann::json* node = &call->args;
        if (!call->raw_bytes) {
            node = &(*node)["settings"]["x"];
        }
        std::size_t depth = 0;
        while (node->is_array() && !node->empty()) {
            node = &node->front();
            ++depth;
        }
        EXPECT_EQ(depth, DEPTH - 1);
    }
}

} // namespace
} // namespace quorvel::shell
