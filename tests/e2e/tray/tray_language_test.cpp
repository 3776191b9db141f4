// The real program's tray menu, clicked over dbusmenu as a desktop's tray host does:
// choosing "English" relabels every entry, checks only "English" and writes the setting.
#include "tests/e2e/startup/startup_desktop.h"
#include "tests/e2e/startup/tray_host.h"

#include <string>
#include <vector>

namespace quorvel::test {
namespace {

std::vector<std::string> labels(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        out.push_back(e.label);
    }
    return out;
}

std::vector<int> toggles(const std::vector<Entry>& entries) {
    std::vector<int> out;
    for (const auto& e : entries) {
        out.push_back(e.toggle_state);
    }
    return out;
}

TEST(TrayMenu, ChoosingEnglishRelabelsEveryEntryAndStoresIt) {
    Desktop desktop;
    fs::create_directories(desktop.data_dir());
    std::ofstream(desktop.data_dir() / "settings.json")
        << R"({"ui_language": "zh-CN", "language": "zh-hk"})";
    ChildProcess app = desktop.start("app");
    ASSERT_TRUE(desktop.wait_for_log(STARTED)) << app.stderr_text();

    TrayHost host(desktop.bus());
    ASSERT_TRUE(wait_until([&] { return host.attach(app.pid()); }, 10s));
    std::optional<Entry> menu;
    ASSERT_TRUE(wait_until(
        [&] {
            menu = host.layout();
            return menu && menu->children.size() == 6;
        },
        10s));
    EXPECT_EQ(labels(menu->children), (std::vector<std::string>{"输入历史", "输入语言", "界面语言",
                                                                "设置", "关于", "退出"}));
    ASSERT_EQ(menu->children[1].children.size(), 5u);
    ASSERT_EQ(menu->children[2].children.size(), 3u);
    EXPECT_EQ(toggles(menu->children[1].children), (std::vector<int>{0, 0, 0, 1, 0}));
    EXPECT_EQ(toggles(menu->children[2].children), (std::vector<int>{1, 0, 0}));

    host.click(menu->children[2].children[2].id); // "English"

    const std::vector<std::string> english_main{
        "Input History", "Recognition Language", "UI Language", "Settings", "About", "Quit"};
    const std::vector<std::string> english_recognition{"Auto (CN & EN)", "Chinese (Mandarin)",
                                                       "English", "Cantonese (Simp.)",
                                                       "Cantonese (Trad.)"};
    EXPECT_TRUE(wait_until(
        [&] {
            menu = host.layout();
            return menu && menu->children.size() == 6 && labels(menu->children) == english_main &&
                   labels(menu->children[1].children) == english_recognition &&
                   toggles(menu->children[2].children) == std::vector<int>{0, 0, 1};
        },
        10s))
        << "menu now: " << (menu ? ::testing::PrintToString(labels(menu->children)) : "none");
    EXPECT_EQ(labels(menu->children[2].children),
              (std::vector<std::string>{"简体中文", "繁体中文", "English"}));
    EXPECT_EQ(toggles(menu->children[1].children), (std::vector<int>{0, 0, 0, 1, 0}));

    std::string settings;
    EXPECT_TRUE(wait_until(
        [&] {
            settings = read_file(desktop.data_dir() / "settings.json");
            return settings.find(R"("ui_language": "en")") != std::string::npos;
        },
        10s))
        << settings;
    EXPECT_NE(settings.find(R"("language": "zh-hk")"), std::string::npos) << settings;
    app.stop();
}

} // namespace
} // namespace quorvel::test
