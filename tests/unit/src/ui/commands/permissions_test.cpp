// The onboarding page's commands: the microphone on a fake audio host, the key simulator
// created once through the ports, and the desktop's warning as the ports say.
#include "src/ui/commands/permissions.h"

#include "tests/unit/src/ui/commands/commands_fixture.h"

#include "platform/audio/audio_fake.h"
#include "src/dictation/keystrokes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

using PermissionCommands = CommandsTest;

struct MicCase {
    const char* name;
    platform::audio::FakeInputPlan plan;
    bool check;
    bool request;
};

TEST_F(PermissionCommands, MicrophoneCheckAndRequestFollowTheDevice) {
    using platform::audio::FakeInputPlan;
    auto plan = [](auto change) {
        FakeInputPlan p;
        p.config = {44100, 2, platform::audio::SampleFormat::I16};
        p.samples = std::vector<float>(4096, 0.0f);
        p.loop = true;
        p.speed = 1.0;
        change(p);
        return p;
    };
    const MicCase cases[] = {
        {"device", plan([](FakeInputPlan&) {}), true, true},
        {"no device", plan([](FakeInputPlan& p) { p.present = false; }), false, false},
        {"no config", plan([](FakeInputPlan& p) { p.config_error = "busy"; }), false, false},
        {"cannot build", plan([](FakeInputPlan& p) { p.build_error = "denied"; }), true, false},
        {"cannot start", plan([](FakeInputPlan& p) { p.start_error = "stuck"; }), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host =
            std::make_shared<platform::audio::FakeHost>(c.plan, platform::audio::FakeOutputPlan{});
        auto ports = std::make_shared<CommandPorts>(logging_ports(calls));
        ports->audio_host = [host] {
            return host;
        };
        int open_while_waiting = -1;
        ports->sleep = [&](std::chrono::milliseconds d) {
            calls->add("sleep " + std::to_string(d.count()));
            open_while_waiting = host->observed().open_streams;
        };
        shell::App local = headless_app();
        local.manage(ports);
        EXPECT_EQ(dispatch(local, "check_microphone").text, c.check ? "true" : "false");
        EXPECT_TRUE(host->observed().input_streams_built.empty());
        EXPECT_EQ(dispatch(local, "request_microphone").text, c.request ? "true" : "false");
        if (c.request) {
            EXPECT_EQ(calls->take(), std::vector<std::string>{"sleep 200"});
            EXPECT_EQ(open_while_waiting, 1);
            ASSERT_EQ(host->observed().input_streams_built.size(), 1u);
            EXPECT_EQ(
                host->observed().input_streams_built[0],
                (platform::audio::StreamConfig{44100, 2, platform::audio::SampleFormat::F32}));
        } else {
            EXPECT_TRUE(calls->take().empty()); // no 200 ms wait
        }
        EXPECT_TRUE(host->wait_streams_closed(std::chrono::milliseconds(5000)));
    }
}

class RecordingSimulator : public platform::KeySimulator {
public:
    Status key(platform::NamedKey, platform::Direction) override { return {}; }
    Status click_char(char32_t) override { return {}; }
    Status click_raw(std::uint16_t) override { return {}; }
};

TEST_F(PermissionCommands, KeySimulatorIsCreatedOnceAndAFailureRegistersNothing) {
    auto ports = std::make_shared<CommandPorts>(logging_ports(calls));
    auto created = std::make_shared<int>(0);
    auto fail_next = std::make_shared<bool>(true);
    ports->create_key_simulator = [created,
                                   fail_next]() -> Result<std::unique_ptr<platform::KeySimulator>> {
        if (*fail_next) {
            return std::unexpected(Error("Can't open display"));
        }
        ++*created;
        return std::make_unique<RecordingSimulator>();
    };
    shell::App local = headless_app();
    local.manage(ports);
    auto failed = dispatch(local, "initialize_key_simulator");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "Can't open display");
    EXPECT_FALSE(local.state<KeySimulatorState>());

    *fail_next = false;
    EXPECT_EQ(dispatch(local, "initialize_key_simulator").text, "null");
    auto first = local.state<KeySimulatorState>();
    ASSERT_TRUE(first);
    EXPECT_EQ(dispatch(local, "initialize_key_simulator").text, "null");
    EXPECT_EQ(*created, 1);
    EXPECT_EQ(local.state<KeySimulatorState>(), first);
}

TEST_F(PermissionCommands, TheDesktopWarningFollowsThePorts) {
    for (const bool x11_only : {false, true}) {
        auto ports = std::make_shared<CommandPorts>(logging_ports(calls));
        ports->x11_only_desktop = x11_only;
        shell::App local = headless_app();
        local.manage(ports);
        EXPECT_EQ(dispatch(local, "is_x11_only_desktop").text, x11_only ? "true" : "false");
    }
}

} // namespace
} // namespace quorvel::testing
