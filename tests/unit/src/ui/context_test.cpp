// The generated context as the shell receives it from create_app_context.
#include "src/ui/context.h"

#include "build_config.h"
#include "src/ui/generated_context.h"
#include "tests/unit/tools/fixture_page_table.h"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

namespace quorvel {
namespace {

TEST(AppContext, CarriesConfigurationPackageAndPages) {
    auto context = create_app_context(test::fixture_page_table());
    const auto& config = context.config;
    EXPECT_EQ(config.product_name, "Quorvel");
    EXPECT_EQ(config.version, "0.2.5");
    EXPECT_EQ(config.identifier, "com.quorvel.app");
    EXPECT_EQ(config.frontend_dist, "../dist");
    EXPECT_EQ(config.bundle_icons.size(), 5u);
    EXPECT_EQ(config.bundle_icons.front(), "icons/32x32.png");
    EXPECT_FALSE(config.security_policy.has_value());

    EXPECT_EQ(context.package_info.name, "Quorvel");
    EXPECT_EQ(context.package_info.short_name, "quorvel");
    EXPECT_EQ(context.package_info.version, *shell::SemVer::parse("0.2.5"));
    EXPECT_TRUE(context.package_info.authors.empty());
    EXPECT_TRUE(context.package_info.description.empty());

    // The page table moved in is the one served.
    EXPECT_EQ(context.pages.list().size(), test::fixture_page_table().list().size());
    EXPECT_TRUE(context.pages.lookup("/index.html"));
    EXPECT_EQ(context.capability.operations.size(), 100u);
}

TEST(AppContext, UpdaterSettingsComeFromTheBuildSettings) {
    auto config = generated::app_config();
    ASSERT_EQ(config.updater.endpoints.size(), 1u);
    EXPECT_EQ(config.updater.endpoints[0], build_config::UPDATE_ENDPOINT);
    auto key_line = shell::decode_updater_pubkey(config.updater.pubkey);
    ASSERT_TRUE(key_line) << key_line.error().text();
    std::string setting = build_config::UPDATE_PUBKEY;
    if (setting.size() == 56) {
        // A bare key line is wrapped into the whole public-key text.
        EXPECT_EQ(*key_line, setting);
        EXPECT_EQ(config.updater.pubkey.size(), 152u);
    }
    auto settings = nlohmann::json::parse(config.facility_settings_json);
    EXPECT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings["updater"]["pubkey"], config.updater.pubkey);
    EXPECT_EQ(settings["updater"]["endpoints"][0], build_config::UPDATE_ENDPOINT);
}

TEST(AppContext, DecodesUpdaterKeysAndRejectsGarbage) {
    // "untrusted comment: x\nRWQkey\n" in base64.
    EXPECT_EQ(shell::decode_updater_pubkey("dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRa2V5Cg=="), "RWQkey");
    EXPECT_EQ(shell::decode_updater_pubkey("dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRa2V5Cg"), "RWQkey");
    EXPECT_FALSE(shell::decode_updater_pubkey("not base64 at all!"));
    EXPECT_FALSE(shell::decode_updater_pubkey(""));
    // Only a comment line: no key.
    EXPECT_FALSE(shell::decode_updater_pubkey("dW50cnVzdGVkIGNvbW1lbnQ6IHgK"));
}

TEST(AppContext, WindowIconIsSixteenSquareOnTransparentGround) {
    auto context = create_app_context(shell::EmbeddedPageTable{});
    const auto& icon = context.default_window_icon;
    EXPECT_EQ(icon.width, 16u);
    EXPECT_EQ(icon.height, 16u);
    ASSERT_EQ(icon.rgba.size(), 1024u);
    auto alpha = [&](int x, int y) {
        return icon.rgba[(y * 16 + x) * 4 + 3];
    };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(15, 15), 0);
    EXPECT_EQ(alpha(8, 8), 255);
}

TEST(AppContext, TrayIconIsA32SquareRgbaPng) {
    auto png = generated::tray_icon_png();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    EXPECT_EQ(image.width, 32u);
    EXPECT_EQ(image.height, 32u);
    EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_ALPHA);
    png_image_free(&image);
}

TEST(AppContextDeathTest, ThreadThatCannotStartIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No system can give a thread a stack of nearly the whole address space.
    EXPECT_DEATH(
        {
            auto context = create_app_context(shell::EmbeddedPageTable{},
                                              std::numeric_limits<std::size_t>::max() / 2);
            (void)context;
        },
        "unable to create thread with 8MiB stack: ");
}

} // namespace
} // namespace quorvel
