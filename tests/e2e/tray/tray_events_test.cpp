// The tray menu handler in a real application: the main window's page hears the events,
// the window is shown, and the settings file changes.
#include "src/ui/tray.h"

#include "src/data/settings.h"
#include "src/ui/context.h"
#include "tests/e2e/tray/event_recorder_pages.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/x11/gtk_test_main.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path g_home;
std::optional<shell::App> g_app;

// Runs the GTK loop until `done` holds; a reaper deadline fails instead of hanging.
bool spin_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// The events the page recorded, read from its URL fragment.
json recorded_events(const shell::Window& window) {
    auto url = window.url();
    if (!url) {
        return json();
    }
    auto hash = url->find('#');
    if (hash == std::string::npos) {
        return json();
    }
    g_autofree char* text = g_uri_unescape_string(url->c_str() + hash + 1, nullptr);
    if (text == nullptr) {
        return json();
    }
    return json::parse(text, nullptr, false);
}

class TrayEvents : public ::testing::Test {
protected:
    void SetUp() override {
        AppSettings settings = AppSettings::defaults();
        settings.ui_language = "zh-CN";
        settings.language = "auto";
        write_settings(settings);
        auto main = g_app->window("main");
        ASSERT_TRUE(main);
        window = *main;
        ASSERT_TRUE(window->hide());
        // An empty record for every test.
        ASSERT_TRUE(spin_until([&] { return recorded_events(*window).is_array(); }));
        ASSERT_TRUE(window->eval("window.__reset_record();"));
        ASSERT_TRUE(spin_until([&] { return recorded_events(*window) == json::array(); }));
        auto menu = build_tray_menu(*g_app);
        ASSERT_TRUE(menu) << menu.error().text();
        state.emplace(menu->state);
        menus.emplace(std::move(menu->menu));
    }

    json wait_for_events(std::size_t count) {
        json events;
        EXPECT_TRUE(spin_until([&] {
            events = recorded_events(*window);
            return events.is_array() && events.size() >= count;
        })) << "events so far: "
            << events.dump();
        return events;
    }

    std::optional<shell::Window> window;
    std::optional<TrayMenuState> state;
    std::optional<shell::Menu> menus;
};

TEST_F(TrayEvents, ChoosingEnglishEmitsUiLanguageChanged) {
    handle_tray_menu_event(*state, *g_app, "ui-lang:en");
    EXPECT_EQ(wait_for_events(1), json::parse(R"([["ui-language-changed","en"]])"));
    EXPECT_EQ(load_settings().ui_language, "en");
    EXPECT_EQ(state->history_item.text().value_or(""), "Input History");
    EXPECT_TRUE(state->ui_language_items[2].item.is_checked().value_or(false));
    EXPECT_FALSE(state->ui_language_items[0].item.is_checked().value_or(true));
}

TEST_F(TrayEvents, ChoosingARecognitionLanguageEmitsLanguageChanged) {
    handle_tray_menu_event(*state, *g_app, "lang:zh-hk");
    EXPECT_EQ(wait_for_events(1), json::parse(R"([["language-changed","zh-hk"]])"));
    EXPECT_EQ(load_settings().language, "zh-hk");
}

TEST_F(TrayEvents, SettingsShowsTheHiddenMainWindowAndTellsThePage) {
    ASSERT_FALSE(window->is_visible().value_or(true));
    handle_tray_menu_event(*state, *g_app, "settings");
    EXPECT_EQ(wait_for_events(1), json::parse(R"([["tray-menu","settings"]])"));
    EXPECT_TRUE(window->is_visible().value_or(false));
    handle_tray_menu_event(*state, *g_app, "about");
    handle_tray_menu_event(*state, *g_app, "history");
    EXPECT_EQ(wait_for_events(3), json::parse(R"([["tray-menu","settings"],["tray-menu","about"],)"
                                              R"(["tray-menu","history"]])"));
}

} // namespace
} // namespace quorvel

int main(int argc, char** argv) {
    quorvel::test::GtkTestOptions options;
    options.home_prefix = "quorvel-e2e-tray";
    options.run = [](const quorvel::test::GtkTestDesktop& desktop) {
        quorvel::g_home = desktop.home.path();
        auto app = quorvel::shell::AppBuilder().build(
            quorvel::create_app_context(quorvel::test::event_recorder_pages()));
        if (!app) {
            fprintf(stderr, "cannot build the application: %s\n", app.error().text().c_str());
            return 1;
        }
        quorvel::g_app = *app;
        auto window = quorvel::shell::WindowBuilder(*app, "main", "/")
                          .title("Quorvel")
                          .inner_size(420, 680)
                          .visible(false)
                          .build();
        if (!window) {
            fprintf(stderr, "cannot create the window: %s\n", window.error().text().c_str());
            return 1;
        }
        const int rc = RUN_ALL_TESTS();
        (void)window->destroy();
        quorvel::g_app.reset();
        return rc;
    };
    return quorvel::test::run_gtk_tests(argc, argv, options);
}
