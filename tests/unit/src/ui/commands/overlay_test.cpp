// The overlay's command over the ports' monitor (1000 by 500 logical pixels at 0, 0).
#include "src/ui/commands/overlay.h"

#include "tests/unit/src/ui/commands/commands_fixture.h"

#include "src/data/settings.h"

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

using OverlayCommands = CommandsTest;

TEST_F(OverlayCommands, TheDroppedPlaceIsStoredAgainstThePortsMonitor) {
    AppSettings stored = AppSettings::defaults();
    stored.language = "en-us";
    write_settings(stored);
    EXPECT_EQ(dispatch(app, "save_overlay_position", {{"x", 250}, {"y", 125.5}}).text, "null");
    AppSettings expected = stored;
    expected.overlay_rx = 0.25;
    expected.overlay_ry = 0.251;
    EXPECT_EQ(load_settings(), expected);
}

} // namespace
} // namespace quorvel::testing
