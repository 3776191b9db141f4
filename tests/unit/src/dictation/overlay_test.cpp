#include "platform/monitor/monitor_fake.h"
#include "src/data/settings.h"
#include "src/dictation/overlay.h"
#include "tests/support/common/temp_home.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

namespace quorvel {
namespace {

TEST(OverlayFractionsTest, ClampsToTheMonitor) {
    struct Case {
        MonitorBounds bounds;
        double x, y;
        double rx, ry;
    };
    const std::vector<Case> cases = {
        {{0, 0, 1920, 1080}, 960, 1080, 0.5, 1.0},
        {{0, 0, 1920, 1080}, -50, 540, 0.0, 0.5},
        {{0, 0, 1920, 1080}, 4000, -1, 1.0, 0.0},
        {{1920, 0, 1280, 1024}, 2560, 256, 0.5, 0.25},
        {{0, 0, 1920, 1080}, 10, 20, 10.0 / 1920, 20.0 / 1080},
    };
    for (const auto& c : cases) {
        const auto [rx, ry] = overlay_fractions(c.bounds, c.x, c.y);
        EXPECT_DOUBLE_EQ(rx, c.rx) << c.x;
        EXPECT_DOUBLE_EQ(ry, c.ry) << c.y;
    }
    const auto [nan_x, ok_y] =
        overlay_fractions({0, 0, 1920, 1080}, std::numeric_limits<double>::quiet_NaN(), 540);
    EXPECT_TRUE(std::isnan(nan_x));
    EXPECT_DOUBLE_EQ(ok_y, 0.5);
}

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        m_temp = std::make_unique<test::TempHome>("quorvel-overlay");
        m_home = m_temp->path();
    }
    void TearDown() override { m_temp.reset(); }
    std::unique_ptr<test::TempHome> m_temp;
    std::filesystem::path m_home;
};

TEST_F(TempHome, SavedPlaceReopensTheOverlayThereAndKeepsOtherFields) {
    AppSettings stored = AppSettings::defaults();
    stored.language = "en-us";
    stored.launch_at_login = true;
    write_settings(stored);

    const auto monitor = platform::fake_monitor_query(platform::MonitorBounds{0, 0, 1920, 1080});
    save_overlay_position(monitor, 960, 1080);

    const AppSettings loaded = load_settings();
    ASSERT_TRUE(loaded.overlay_rx && loaded.overlay_ry);
    EXPECT_DOUBLE_EQ(*loaded.overlay_rx, 0.5);
    EXPECT_DOUBLE_EQ(*loaded.overlay_ry, 1.0);
    EXPECT_EQ(loaded.language, "en-us");
    EXPECT_TRUE(loaded.launch_at_login);
    EXPECT_TRUE(std::filesystem::exists(m_home / ".quorvel" / "settings.json"));

    EXPECT_EQ(overlay_place(primary_monitor_bounds(monitor), loaded), (OverlayPlace{960, 1080}));
}

} // namespace
} // namespace quorvel
