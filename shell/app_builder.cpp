// AppBuilder: facilities in the order they were added, then the App.
#include "shell/glib_log.h"
#include "shell/internal.h"
#include "shell/program_file.h"
#include "shell/single_instance.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace quorvel::shell {

namespace {

using FacilityInit = std::function<Status(const std::shared_ptr<AppShared>&)>;

std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    return args;
}

} // namespace

struct AppBuilder::Plan {
    std::vector<std::pair<std::string, FacilityInit>> facilities;
    CommandHandler command_handler;
    SetupHook setup_hook;
    WindowEventHandler window_event_handler;
    std::optional<std::vector<std::string>> argv;
    std::optional<std::filesystem::path> runtime_dir;
};

AppBuilder::AppBuilder()
    : m_plan(std::make_unique<Plan>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::with_clipboard() {
    return with_clipboard(gtk_clipboard_backend);
}

AppBuilder& AppBuilder::with_clipboard(ClipboardBackendFactory backend) {
    m_plan->facilities.emplace_back(
        "clipboard",
        [backend = std::move(backend)](const std::shared_ptr<AppShared>& app) -> Status {
            auto made = backend(app);
            if (!made) {
                return std::unexpected(made.error());
            }
            app->clipboard = std::make_unique<Clipboard>(std::move(*made));
            return {};
        });
    return *this;
}

AppBuilder& AppBuilder::with_logging(log::Config config) {
    m_plan->facilities.emplace_back("logging",
                                    [config](const std::shared_ptr<AppShared>&) -> Status {
                                        if (Status started = log::init(config); !started) {
                                            return started;
                                        }
                                        route_glib_log();
                                        return {};
                                    });
    return *this;
}

AppBuilder& AppBuilder::with_opener() {
    m_plan->facilities.emplace_back("opener", [](const std::shared_ptr<AppShared>& app) -> Status {
        app->opener = std::make_unique<Opener>();
        return {};
    });
    return *this;
}

AppBuilder& AppBuilder::with_global_shortcuts() {
    return with_global_shortcuts(x11_global_shortcut_backend);
}

AppBuilder& AppBuilder::with_global_shortcuts(GlobalShortcutBackendFactory backend) {
    m_plan->facilities.emplace_back(
        "global shortcut",
        [backend = std::move(backend)](const std::shared_ptr<AppShared>& app) -> Status {
            app->shortcuts = std::make_unique<GlobalShortcuts>(backend(app));
            return {};
        });
    return *this;
}

AppBuilder& AppBuilder::with_updater() {
    m_plan->facilities.emplace_back("updater", [](const std::shared_ptr<AppShared>& app) -> Status {
        const AppContext& context = app->context;
        app->updater =
            UpdaterConfig{context.config.updater.endpoints, context.config.updater.pubkey,
                          context.package_info.version.text()};
        return {};
    });
    return *this;
}

AppBuilder& AppBuilder::with_single_instance(SecondInstanceHandler handler) {
    m_plan->facilities.emplace_back(
        "single instance",
        [handler = std::move(handler)](const std::shared_ptr<AppShared>& app) -> Status {
            std::weak_ptr<AppShared> weak = app;
            auto acquired = SingleInstance::acquire(
                app->runtime_dir, app->context.config.identifier, app->argv,
                [weak, handler](std::vector<std::string> args, std::string cwd) {
                    if (auto shared = weak.lock(); shared && handler) {
                        handler(AppAccess::make(shared), std::move(args), std::move(cwd));
                    }
                });
            if (!acquired) {
                return std::unexpected(acquired.error());
            }
            if (acquired->first == SingleInstance::Outcome::HandedOver) {
                // Other modules' threads may already run: leave without static destructors.
                std::fflush(nullptr);
                std::_Exit(0);
            }
            app->single_instance = std::move(acquired->second);
            return {};
        });
    return *this;
}

AppBuilder& AppBuilder::with_autostart() {
    m_plan->facilities.emplace_back(
        "autostart", [](const std::shared_ptr<AppShared>& app) -> Status {
            // Whatever started the program (a build folder, an install, an unpacked
            // package), login starts this same file again.
            auto exec = running_executable();
            if (!exec) {
                return std::unexpected(exec.error());
            }
            const std::string& identifier = app->context.config.identifier;
            std::optional<std::string> icon;
            if (installed_desktop_entry(*exec, identifier)) {
                icon = identifier; // the installed icon set carries the identifier's name
            }
            const std::filesystem::path entry = std::filesystem::path(g_get_user_config_dir()) /
                                                "autostart" / (identifier + ".desktop");
            auto manager = std::make_shared<AutostartManager>(
                entry, app->context.config.product_name, *exec, std::move(icon));
            AppAccess::make(app).manage<AutostartManager>(manager);
            return {};
        });
    return *this;
}

AppBuilder& AppBuilder::on_command(CommandHandler handler) {
    m_plan->command_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    m_plan->setup_hook = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
    m_plan->window_event_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::args(std::vector<std::string> argv) {
    m_plan->argv = std::move(argv);
    return *this;
}

AppBuilder& AppBuilder::runtime_dir(std::filesystem::path dir) {
    m_plan->runtime_dir = std::move(dir);
    return *this;
}

Result<App> AppBuilder::build(AppContext context) {
    auto shared = std::make_shared<AppShared>();
    shared->context = std::move(context);
    shared->main_thread = std::this_thread::get_id();
    shared->argv = m_plan->argv ? *m_plan->argv : own_command_line();
    shared->runtime_dir = m_plan->runtime_dir ? *m_plan->runtime_dir
                                              : std::filesystem::path(g_get_user_runtime_dir());
    shared->command_handler = m_plan->command_handler;
    shared->setup_hook = m_plan->setup_hook;
    shared->window_event_handler = m_plan->window_event_handler;

    if (!gtk_init_check(nullptr, nullptr)) {
        return fail("Failed to initialise GTK", "cannot open the display");
    }
    // The class of every window: desktops find the program's desktop entry by it
    // (StartupWMClass), whatever name the executable was started by.
    gdk_set_program_class(shared->context.config.product_name.c_str());
    install_url_scheme(*shared);
    for (const auto& [name, init] : m_plan->facilities) {
        if (Status ready = init(shared); !ready) {
            return fail(name + " facility", ready.error().text());
        }
    }
    return AppAccess::make(shared);
}

} // namespace quorvel::shell
