// The program installed as a desktop application. Once per run: `cmake --install` of this
// build into a staging folder and the Debian package made from the same install by CPack.
// Then: every installed file in place and valid for the desktop's own tools, the package
// holding the same files and resolving its dependencies, and the unpacked package's
// program starting on a desktop of its own to its hidden main page and its tray.
#include "tests/e2e/startup/page_accessibility.h"
#include "tests/e2e/startup/startup_desktop.h"
#include "tests/e2e/startup/tray_host.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <cstdio>
#include <set>

#ifndef QUORVEL_BUILD_DIR
#error "QUORVEL_BUILD_DIR must name the build folder to install from"
#endif

namespace quorvel::test {
namespace {

const std::string APP_ID = QUORVEL_APP_ID;
const std::string VERSION = QUORVEL_VERSION;
const std::vector<int> ICON_SIZES = {16, 32, 48, 128, 256};

std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

struct Outcome {
    int status = -1;    // the exit code, -1 when it did not exit normally
    std::string output; // standard output and error together
};

// Runs a command with its words quoted, `env` put before it.
Outcome run(const std::vector<std::string>& words, const std::string& env = "") {
    std::string command = env.empty() ? "" : env + " ";
    for (const auto& word : words) {
        command += quoted(word) + " ";
    }
    command += "2>&1 </dev/null";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return outcome;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        outcome.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Every file below `root` (no folders), relative to it.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) {
            files.insert(fs::relative(entry.path(), root).string());
        }
    }
    return files;
}

std::set<std::string> installed_names(const std::string& prefix) {
    std::set<std::string> names{
        prefix + "/bin/quorvel",
        prefix + "/share/applications/" + APP_ID + ".desktop",
        prefix + "/share/metainfo/" + APP_ID + ".metainfo.xml",
    };
    for (int size : ICON_SIZES) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        names.insert(prefix + "/share/icons/hicolor/" + folder + "/apps/" + APP_ID + ".png");
    }
    return names;
}

// One key of the [Desktop Entry] group, string escapes undone.
std::optional<std::string> entry_key(const fs::path& entry, const char* key) {
    GKeyFile* file = g_key_file_new();
    std::optional<std::string> value;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        if (gchar* text = g_key_file_get_string(file, "Desktop Entry", key, nullptr)) {
            value = text;
            g_free(text);
        }
    }
    g_key_file_free(file);
    return value;
}

// The command line a desktop starts from an entry's Exec: quoting undone, "%%" made "%".
std::vector<std::string> exec_argv(const fs::path& entry) {
    std::vector<std::string> argv;
    auto exec = entry_key(entry, "Exec");
    gchar** parsed = nullptr;
    if (exec && g_shell_parse_argv(exec->c_str(), nullptr, &parsed, nullptr)) {
        for (gchar** arg = parsed; *arg != nullptr; ++arg) {
            std::string text = *arg;
            for (auto at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1)) {
                text.erase(at, 1);
            }
            argv.push_back(text);
        }
        g_strfreev(parsed);
    }
    return argv;
}

// The pixels of a PNG as ARGB words (straight alpha), as _NET_WM_ICON carries them.
std::optional<XProbe::Icon> png_pixels(const fs::path& file) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (pixbuf == nullptr) {
        return std::nullopt;
    }
    XProbe::Icon icon;
    icon.width = gdk_pixbuf_get_width(pixbuf);
    icon.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < icon.height; ++y) {
        for (int x = 0; x < icon.width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            const std::uint32_t alpha = channels == 4 ? p[3] : 0xff;
            icon.argb.push_back(alpha << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 |
                                p[2]);
        }
    }
    g_object_unref(pixbuf);
    return icon;
}

// The staged install and the package, made once for every test here.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = new TempDir;
        s_install = run({"cmake", "--install", QUORVEL_BUILD_DIR, "--prefix", "/usr"},
                        "DESTDIR=" + quoted(stage().string()));
        s_package = run({"cpack", "-G", "DEB", "--config",
                         std::string(QUORVEL_BUILD_DIR) + "/CPackConfig.cmake", "-B",
                         (s_root->path() / "package").string()});
    }
    static void TearDownTestSuite() {
        delete s_root;
        s_root = nullptr;
    }
    void SetUp() override { ASSERT_EQ(s_install.status, 0) << s_install.output; }

    static fs::path stage() { return s_root->path() / "stage"; }
    static fs::path deb() {
        return s_root->path() / "package" / ("quorvel_" + VERSION + "_amd64.deb");
    }
    static fs::path staged_entry() {
        return stage() / "usr/share/applications" / (APP_ID + ".desktop");
    }
    // The package unpacked the way dpkg would, below a folder of its own.
    static fs::path unpacked() {
        const fs::path root = s_root->path() / "unpacked";
        if (!fs::exists(root)) {
            Outcome unpack = run({"dpkg-deb", "-x", deb().string(), root.string()});
            EXPECT_EQ(unpack.status, 0) << unpack.output;
        }
        return root;
    }
    void expect_package() {
        ASSERT_EQ(s_package.status, 0) << s_package.output;
        ASSERT_TRUE(fs::is_regular_file(deb())) << s_package.output;
    }

    static TempDir* s_root;
    static Outcome s_install;
    static Outcome s_package;
};
TempDir* Installed::s_root = nullptr;
Outcome Installed::s_install;
Outcome Installed::s_package;

TEST_F(Installed, EveryFileIsInPlaceAndTheDesktopsToolsAcceptThem) {
    EXPECT_EQ(files_under(stage()), installed_names("usr"));
    const fs::path program = stage() / "usr/bin/quorvel";
    EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none);

    const fs::path entry = staged_entry();
    Outcome validated = run({"desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.status, 0) << validated.output;
    EXPECT_EQ(validated.output, "");
    EXPECT_EQ(exec_argv(entry), std::vector<std::string>{"/usr/bin/quorvel"});
    EXPECT_EQ(entry_key(entry, "Icon"), APP_ID);
    EXPECT_EQ(entry_key(entry, "Name"), "Quorvel");
    EXPECT_EQ(entry_key(entry, "Terminal"), "false");
    EXPECT_TRUE(entry_key(entry, "Comment"));
    EXPECT_TRUE(entry_key(entry, "Categories"));
    EXPECT_TRUE(entry_key(entry, "StartupWMClass"));

    const fs::path metainfo = stage() / "usr/share/metainfo" / (APP_ID + ".metainfo.xml");
    Outcome checked = run({"appstreamcli", "validate", "--no-net", metainfo.string()});
    EXPECT_EQ(checked.status, 0) << checked.output;
    const std::string xml = read_file(metainfo);
    EXPECT_NE(xml.find("<id>" + APP_ID + "</id>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" + APP_ID + ".desktop</launchable>"),
              std::string::npos);
    EXPECT_NE(xml.find("<release version=\"" + VERSION + "\" date=\""), std::string::npos) << xml;

    for (int size : ICON_SIZES) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        const fs::path icon =
            stage() / "usr/share/icons/hicolor" / folder / "apps" / (APP_ID + ".png");
        int width = 0;
        int height = 0;
        EXPECT_NE(gdk_pixbuf_get_file_info(icon.c_str(), &width, &height), nullptr) << icon;
        EXPECT_EQ(std::pair(width, height), std::pair(size, size)) << icon;
    }
}

TEST_F(Installed, AnyPrefixIsTheOneTheEntryStarts) {
    TempDir elsewhere;
    const std::string prefix = "/opt/Quorvel 100% \"own\"";
    Outcome install = run({"cmake", "--install", QUORVEL_BUILD_DIR, "--prefix", prefix},
                          "DESTDIR=" + quoted(elsewhere.path().string()));
    ASSERT_EQ(install.status, 0) << install.output;
    const fs::path root = elsewhere.path() / prefix.substr(1);
    EXPECT_EQ(files_under(elsewhere.path()), installed_names(prefix.substr(1)));
    const fs::path entry = root / "share/applications" / (APP_ID + ".desktop");
    Outcome validated = run({"desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.status, 0) << validated.output;
    EXPECT_EQ(exec_argv(entry), std::vector<std::string>{prefix + "/bin/quorvel"})
        << read_file(entry);
    // The first install's entry is its own still.
    EXPECT_EQ(exec_argv(staged_entry()), std::vector<std::string>{"/usr/bin/quorvel"});
}

TEST_F(Installed, ThePackageHoldsTheSameFilesAndItsDependenciesResolve) {
    expect_package();
    Outcome listing = run({"dpkg-deb", "--contents", deb().string()});
    ASSERT_EQ(listing.status, 0) << listing.output;
    std::set<std::string> packaged;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        // "-rwxr-xr-x root/root 123 2026-12-16 10:00 ./usr/bin/quorvel"
        const auto at = line.find(" ./");
        if (at != std::string::npos && line.back() != '/' && line[0] != 'd') {
            packaged.insert(line.substr(at + 3));
        }
    }
    EXPECT_EQ(packaged, installed_names("usr")) << listing.output;

    auto field = [&](const char* name) {
        Outcome shown = run({"dpkg-deb", "--field", deb().string(), name});
        EXPECT_EQ(shown.status, 0) << shown.output;
        return shown.output;
    };
    EXPECT_EQ(field("Package"), "quorvel\n");
    EXPECT_EQ(field("Version"), VERSION + "\n");
    EXPECT_EQ(field("Architecture"), "amd64\n");
    const std::string depends = field("Depends");
    for (const char* needed :
         {"fonts-noto-cjk", "libc6 (>=", "libwebkit2gtk-4.1-0 (>=", "libgtk-3-0 (>=",
          "libsecret-1-0 (>=", "libpocketsphinx3", "libsphinxbase3", "pocketsphinx-en-us",
          "libwayland-client0 (>=", "libgtk-layer-shell0 (>=", "libxkbcommon0 (>="}) {
        EXPECT_NE(depends.find(needed), std::string::npos) << needed << " in " << depends;
    }

    Outcome simulated =
        run({"apt-get", "install", "--simulate", "--no-install-recommends", deb().string()});
    EXPECT_EQ(simulated.status, 0) << simulated.output;
    EXPECT_NE(simulated.output.find("Inst quorvel (" + VERSION), std::string::npos)
        << simulated.output;
}

TEST_F(Installed, TheUnpackedProgramStartsToItsHiddenMainPageAndItsTray) {
    expect_package();
    const fs::path root = unpacked();
    const fs::path program = root / "usr/bin/quorvel";
    ASSERT_TRUE(fs::is_regular_file(program));
    Desktop desktop;
    fs::create_directories(desktop.data_dir());
    std::ofstream(desktop.data_dir() / "settings.json") << R"({"ui_language": "en"})";
    ChildProcess app = desktop.start("unpacked", program);
    ASSERT_TRUE(desktop.wait_for_log(STARTED)) << app.stderr_text();

    XProbe probe = desktop.probe();
    auto main = main_window(probe);
    ASSERT_TRUE(main) << "the main window exists from the start";
    EXPECT_FALSE(main->mapped);
    // The desktop finds the entry of the program's windows by their class.
    const fs::path entry = root / "usr/share/applications" / (APP_ID + ".desktop");
    auto wm_class = probe.wm_class(main->id);
    ASSERT_TRUE(wm_class);
    EXPECT_EQ(entry_key(entry, "StartupWMClass"), wm_class->second);
    // The window's own icon and the installed one are the same picture.
    auto window_icon = probe.net_wm_icon(main->id);
    ASSERT_TRUE(window_icon);
    auto installed_icon =
        png_pixels(root / "usr/share/icons/hicolor/16x16/apps" / (APP_ID + ".png"));
    ASSERT_TRUE(installed_icon);
    EXPECT_EQ(window_icon->width, installed_icon->width);
    EXPECT_EQ(window_icon->argb, installed_icon->argb);

    TrayHost host(desktop.bus());
    ASSERT_TRUE(wait_until([&] { return host.attach(app.pid()); }, 10s));
    EXPECT_GE(host.wait_for_entry("Quit", 10s), 0) << "the tray has its menu";
    EXPECT_TRUE(app.running());
    app.stop();
}

TEST_F(Installed, StartAtLoginFromTheUnpackedProgramStartsThatProgram) {
    expect_package();
    const fs::path program = unpacked() / "usr/bin/quorvel";
    Desktop desktop;
    fs::create_directories(desktop.data_dir());
    std::ofstream(desktop.data_dir() / "settings.json") << R"({"ui_language": "en"})";
    TempDir a11y_dir;
    auto a11y_bus = DbusSession::start(a11y_dir.path(), false);
    ASSERT_TRUE(a11y_bus) << a11y_bus.error().text();
    ChildProcess app =
        desktop.start("unpacked", program, {{"AT_SPI_BUS_ADDRESS", a11y_bus->address()}});
    ASSERT_TRUE(desktop.wait_for_log(STARTED)) << app.stderr_text();

    // Settings from the tray, then the settings view's start-at-login button.
    TrayHost host(desktop.bus());
    ASSERT_TRUE(wait_until([&] { return host.attach(app.pid()); }, 10s));
    const int settings = host.wait_for_entry("Settings", 10s);
    ASSERT_GE(settings, 0);
    // A click before the page listens shows the window but not the view: click again.
    PageAccessibility pages(a11y_bus->address());
    ASSERT_TRUE(wait_until(
        [&] {
            host.click(settings);
            return pages.press("启用开机启动");
        },
        30s))
        << "no start-at-login button on the settings view";

    const fs::path entry = desktop.home() / ".config/autostart" / (APP_ID + ".desktop");
    ASSERT_TRUE(wait_until([&] { return fs::exists(entry); }, 10s)) << app.stderr_text();
    EXPECT_EQ(exec_argv(entry), std::vector<std::string>{program.string()}) << read_file(entry);
    EXPECT_EQ(entry_key(entry, "Icon"), APP_ID) << "the installed icon";
    Outcome validated = run({"desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.status, 0) << validated.output;
    EXPECT_EQ(validated.output, "");
    EXPECT_TRUE(app.running());
    app.stop();
}

} // namespace
} // namespace quorvel::test
