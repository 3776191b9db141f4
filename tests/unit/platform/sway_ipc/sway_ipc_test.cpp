// The sway IPC framing, the command replies and the tags of binding events.
#include "platform/sway_ipc/binding_set.h"
#include "platform/sway_ipc/sway_ipc.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

namespace quorvel::platform::sway {
namespace {

TEST(SwayIpcFraming, AMessageIsMagicLengthTypeAndPayload) {
    const std::string bytes = encode_message(0, "exit");
    ASSERT_EQ(bytes.size(), HEADER_SIZE + 4);
    EXPECT_EQ(bytes.substr(0, 6), "i3-ipc");
    std::array<char, HEADER_SIZE> header{};
    std::memcpy(header.data(), bytes.data(), HEADER_SIZE);
    auto decoded = decode_header(header);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->length, 4u);
    EXPECT_EQ(decoded->type, 0u);
    EXPECT_EQ(bytes.substr(HEADER_SIZE), "exit");

    const std::string event = encode_message(BINDING_EVENT, "");
    std::memcpy(header.data(), event.data(), HEADER_SIZE);
    EXPECT_EQ(decode_header(header)->type, 0x80000005u);
    header[0] = 'x';
    EXPECT_FALSE(decode_header(header));
}

TEST(SwayIpcReplies, CommandErrorsNameEveryFailure) {
    struct Row {
        const char* reply;
        const char* errors;
    };
    const Row rows[] = {
        {R"([{"success":true}])", ""},
        {R"([{"success":true},{"success":true}])", ""},
        {R"([{"success":false,"error":"Unknown command"}])", "Unknown command"},
        {R"([{"success":false,"error":"a"},{"success":true},{"success":false,"error":"b"}])",
         "a; b"},
        {R"([{"success":false}])", "command failed"},
        {R"({"success":true})", "sway sent no command reply"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(command_errors(nlohmann::json::parse(row.reply)), row.errors) << row.reply;
    }
}

TEST(SwayBindingTags, OnlyOurMarkersNopCommandsHaveTags) {
    struct Row {
        const char* command;
        std::optional<std::string> tag;
    };
    const Row rows[] = {
        {"nop quorvel-ptt 105:bare:down", "105:bare:down"},
        {"nop quorvel-ptt ", std::nullopt},
        {"nop quorvel-ptt", std::nullopt},
        {"nop quorvel-pttx 105:bare:down", std::nullopt},
        {"nop other 105:bare:down", std::nullopt},
        {"workspace 2", std::nullopt},
    };
    for (const Row& row : rows) {
        const nlohmann::json event{{"change", "run"}, {"binding", {{"command", row.command}}}};
        EXPECT_EQ(binding_tag(event, "quorvel-ptt"), row.tag) << row.command;
    }
    EXPECT_FALSE(binding_tag(nlohmann::json::object(), "quorvel-ptt"));
    EXPECT_FALSE(binding_tag(nlohmann::json{{"binding", {{"command", 5}}}}, "quorvel-ptt"));
}

TEST(SwayBindingCommands, BindAndUnbindCarryTheFlagsThatMakeABinding) {
    struct Row {
        KeyBinding binding;
        const char* bind;
        const char* unbind;
    };
    const Row rows[] = {
        {{"Ctrl+Shift+b", false, false, "web:down"},
         "bindsym --no-warn --no-repeat Ctrl+Shift+b nop m web:down",
         "unbindsym Ctrl+Shift+b"},
        {{"Escape", false, true, "esc:up"},
         "bindsym --no-warn --release Escape nop m esc:up",
         "unbindsym --release Escape"},
        {{"108", true, false, "t"}, "bindcode --no-warn --no-repeat 108 nop m t", "unbindcode 108"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.binding.bind_command("m"), row.bind);
        EXPECT_EQ(row.binding.unbind_command(), row.unbind);
    }
}

} // namespace
} // namespace quorvel::platform::sway
