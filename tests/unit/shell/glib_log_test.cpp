// GLib's log (GLib, GTK, WebKit...) reaches the log facade with the domain as target, at
// info and above only.
#include "shell/glib_log.h"

#include "platform/log/log.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace quorvel::shell {
namespace {

TEST(GlibLog, DomainBecomesTargetAndDebugIsDropped) {
    route_glib_log();
    route_glib_log(); // a second install is harmless
    std::vector<std::tuple<log::Level, std::string, std::string>> seen;
    log::ScopedObserver observer(
        [&](log::Level level, std::string_view target, std::string_view message) {
            seen.emplace_back(level, std::string(target), std::string(message));
        });
    g_log("WebKit", G_LOG_LEVEL_WARNING, "web process %d is slow", 7);
    g_log("Gtk", G_LOG_LEVEL_CRITICAL, "assertion failed");
    g_log("ayatana", G_LOG_LEVEL_MESSAGE, "registered");
    g_log("GLib-GIO", G_LOG_LEVEL_INFO, "info line");
    g_log("GLib", G_LOG_LEVEL_DEBUG, "debug line");
    g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");

    using L = log::Level;
    const std::vector<std::tuple<log::Level, std::string, std::string>> expected{
        {L::Warn, "WebKit", "web process 7 is slow"},
        {L::Error, "Gtk", "assertion failed"},
        {L::Info, "ayatana", "registered"},
        {L::Info, "GLib-GIO", "info line"},
        {L::Warn, "glib", "no domain"},
    };
    EXPECT_EQ(seen, expected);
}

} // namespace
} // namespace quorvel::shell
