#include "src/program/desktop_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// What the desktop answers in one row, and which questions were asked.
struct Answers {
    bool sway = false;
    bool kwin = false;
    bool fake_input = false;
};

struct Case {
    const char* name;
    SessionEnvironment environment;
    Answers answers;
    DesktopSession expected;
    std::vector<std::string> asked;
};

DesktopSession sway(const char* display, const char* socket) {
    return {SessionKind::Sway, display, socket, ""};
}
DesktopSession kwin(const char* display) {
    return {SessionKind::Kwin, display, "", ""};
}
DesktopSession fallback(const char* reason) {
    return {SessionKind::XwaylandFallback, "", "", reason};
}

const Case CASES[] = {
    {"NoWaylandDisplayIsX11", {"", ""}, {true, true, true}, DesktopSession{}, {}},
    {"NoWaylandDisplayButASwaySocketIsX11",
     {"", "/run/sway.sock"},
     {true, false, false},
     DesktopSession{},
     {}},
    {"AnsweringSwaySocketIsSway",
     {"wayland-1", "/run/sway.sock"},
     {true, false, false},
     sway("wayland-1", "/run/sway.sock"),
     {"sway /run/sway.sock"}},
    {"SwayWinsOverAKwinOnTheBus",
     {"wayland-1", "/run/sway.sock"},
     {true, true, true},
     sway("wayland-1", "/run/sway.sock"),
     {"sway /run/sway.sock"}},
    {"SilentSwaySocketOnKwinIsKwin",
     {"wayland-0", "/run/stale.sock"},
     {false, true, true},
     kwin("wayland-0"),
     {"sway /run/stale.sock", "kwin", "fake-input wayland-0"}},
    {"KwinOfferingFakeInputIsKwin",
     {"/run/user/1000/wayland-0", ""},
     {false, true, true},
     kwin("/run/user/1000/wayland-0"),
     {"kwin", "fake-input /run/user/1000/wayland-0"}},
    {"KwinRefusingFakeInputFallsBack",
     {"wayland-0", ""},
     {false, true, false},
     fallback(KWIN_REFUSES_FAKE_INPUT),
     {"kwin", "fake-input wayland-0"}},
    {"GnomeFallsBack",
     {"wayland-0", ""},
     {false, false, false},
     fallback(NOT_SWAY_OR_KWIN),
     {"kwin"}},
    // A registry with fake input but no KWin on the bus is some other compositor.
    {"FakeInputWithoutKwinFallsBack",
     {"wayland-0", ""},
     {false, false, true},
     fallback(NOT_SWAY_OR_KWIN),
     {"kwin"}},
    {"SilentSwaySocketElsewhereFallsBack",
     {"wayland-0", "/run/stale.sock"},
     {false, false, false},
     fallback(NOT_SWAY_OR_KWIN),
     {"sway /run/stale.sock", "kwin"}},
};

class DesktopSessionRules : public ::testing::TestWithParam<Case> {};

TEST_P(DesktopSessionRules, PickTheSessionAskingOnlyWhatTheRuleNeeds) {
    const Case& c = GetParam();
    std::vector<std::string> asked;
    const SessionProbes probes{[&](const std::string& socket) {
                                   asked.push_back("sway " + socket);
                                   return c.answers.sway;
                               },
                               [&] {
                                   asked.push_back("kwin");
                                   return c.answers.kwin;
                               },
                               [&](const std::string& display) {
                                   asked.push_back("fake-input " + display);
                                   return c.answers.fake_input;
                               }};
    EXPECT_EQ(detect_desktop_session(c.environment, probes), c.expected);
    EXPECT_EQ(asked, c.asked);
}

INSTANTIATE_TEST_SUITE_P(Sessions, DesktopSessionRules, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(DesktopSession, OnlySwayAndKwinRunNativelyOnWayland) {
    const std::pair<SessionKind, bool> rows[] = {{SessionKind::X11, false},
                                                 {SessionKind::Sway, true},
                                                 {SessionKind::Kwin, true},
                                                 {SessionKind::XwaylandFallback, false}};
    for (const auto& [kind, native] : rows) {
        DesktopSession session;
        session.kind = kind;
        EXPECT_EQ(native_wayland(session), native) << session_name(kind);
    }
}

} // namespace
} // namespace quorvel
