// The application shell: one App per process, built by AppBuilder, run on the main thread.
//
// App is a copyable handle; all copies share one state. It holds:
// - the state registry: one object per type for the whole run (manage<T>, state<T>);
// - the windows by label (window(), windows());
// - events to pages (emit: every window; emit_to: one window);
// - the way onto the main thread: post (fire and forget) and post_and_wait;
// - the facilities the builder added (clipboard, global shortcuts, opener, autostart,
//   updater settings), each reachable from any thread;
// - exit(code) and restart().
//
// Threads: GTK is touched on the main thread only. Every App member may be called from
// any thread; the ones that touch GTK post themselves. post_and_wait called on the main
// thread runs the function at once. The main thread never waits for another thread
// except through the shell's own short waits (none today).
#pragma once

#include "platform/common/error.h"
#include "platform/log/log.h"
#include "shell/clipboard.h"
#include "shell/command.h"
#include "shell/global_shortcut.h"
#include "shell/window.h"

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::shell {

struct AppContext;
class Clipboard;
class GlobalShortcuts;
class Opener;

// What the updater facility keeps for the updater: endpoint(s), public key, running version.
struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string current_version;
};

class App {
public:
    // ---- state registry -------------------------------------------------------------
    // Registers `object` under its type. Returns false (and keeps the first) when an
    // object of that type is already managed.
    template <typename T> bool manage(std::shared_ptr<T> object) const {
        return manage_any(std::type_index(typeid(T)), std::static_pointer_cast<void>(object));
    }
    // The object of type T, or null when none is managed.
    template <typename T> [[nodiscard]] std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
    }

    // ---- windows --------------------------------------------------------------------
    [[nodiscard]] std::optional<Window> window(std::string_view label) const;
    [[nodiscard]] std::vector<Window> windows() const;
    // The window whose top-level X11 window is `x11_id`, when it is one of ours. Never waits
    // for the main thread, so it may be asked while holding a lock the main thread takes.
    [[nodiscard]] std::optional<Window> window_by_x11_id(std::uint64_t x11_id) const;
    // The window of ours that has the keyboard focus, as GTK last reported it (on Wayland
    // the one way to know). Never waits for the main thread.
    [[nodiscard]] std::optional<Window> focused_window() const;

    // ---- events ---------------------------------------------------------------------
    // Calls the page-side listeners of every window: window.__quorvel_event(name, payload).
    [[nodiscard]] Status emit(std::string_view name, const nlohmann::json& payload) const;
    [[nodiscard]] Status emit_to(std::string_view label, std::string_view name,
                                 const nlohmann::json& payload) const;

    // ---- main thread ----------------------------------------------------------------
    void post(std::function<void()> fn) const;
    template <typename F> auto post_and_wait(F&& fn) const -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if (on_main_thread()) {
            return fn();
        }
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        std::future<R> done = task->get_future();
        post([task] { (*task)(); });
        return done.get();
    }
    [[nodiscard]] bool on_main_thread() const;

    // ---- lifetime -------------------------------------------------------------------
    // Ends the event loop; run() returns `code`.
    void exit(int code) const;
    // Replaces the process with a fresh start of the same executable and arguments.
    [[noreturn]] void restart() const;

    // ---- context and facilities -----------------------------------------------------
    [[nodiscard]] const AppContext& context() const;
    // Each facility is present only when the builder added it; using one that was not
    // added is a programming error (the accessors abort with a message).
    [[nodiscard]] Clipboard& clipboard() const;
    [[nodiscard]] GlobalShortcuts& global_shortcut() const;
    [[nodiscard]] Opener& opener() const;
    [[nodiscard]] const UpdaterConfig& updater_config() const;

    // ---- running --------------------------------------------------------------------
    // Runs the GTK main loop on the calling (main) thread: the setup hook first, then the
    // loop until exit(). Returns the exit code. A failing setup hook is fatal
    // ("Failed to setup app: " and the error). SIGTERM, SIGINT and SIGHUP end the loop
    // like exit(0), so the caller's clean-up after run still happens. Once the loop has
    // ended the tray icons are withdrawn and their files removed: the caller may end the
    // process without destructors.
    int run();

    bool operator==(const App& other) const { return m_shared == other.m_shared; }

private:
    friend struct AppAccess;
    friend class AppBuilder;
    explicit App(std::shared_ptr<AppShared> shared)
        : m_shared(std::move(shared)) {}
    bool manage_any(std::type_index type, std::shared_ptr<void> object) const;
    [[nodiscard]] std::shared_ptr<void> state_any(std::type_index type) const;

    std::shared_ptr<AppShared> m_shared;
};

using SetupHook = std::function<Status(App& app)>;
// Called on the main thread of the running instance when the program is started again.
using SecondInstanceHandler =
    std::function<void(const App& app, std::vector<std::string> args, std::string cwd)>;

// Collects the facilities (initialised in the order they are added) and the program's
// handlers, then builds the App. Building initialises GTK and each facility in turn; the
// single-instance facility ends the process with exit code 0 here when another instance
// takes the hand-over.
class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;

    // The clipboard on GTK (X11), or on the backend that `backend` builds.
    AppBuilder& with_clipboard();
    AppBuilder& with_clipboard(ClipboardBackendFactory backend);
    AppBuilder& with_logging(log::Config config);
    AppBuilder& with_opener();
    // Global shortcuts on X11, or on the backend that `backend` builds.
    AppBuilder& with_global_shortcuts();
    AppBuilder& with_global_shortcuts(GlobalShortcutBackendFactory backend);
    AppBuilder& with_updater();
    AppBuilder& with_single_instance(SecondInstanceHandler handler);
    // Registers the start-at-login manager (shell/autostart.h) in the state registry.
    AppBuilder& with_autostart();

    AppBuilder& on_command(CommandHandler handler);
    AppBuilder& setup(SetupHook hook);
    AppBuilder& on_window_event(WindowEventHandler handler);
    // The command line of this process (argv), used by the single-instance message and
    // by restart(); defaults to /proc/self/cmdline.
    AppBuilder& args(std::vector<std::string> argv);
    // Where the single-instance lock and socket and the tray's icon file live; default
    // g_get_user_runtime_dir().
    AppBuilder& runtime_dir(std::filesystem::path dir);

    // Fails with "<facility> facility: <error>" when a facility cannot be initialised.
    [[nodiscard]] Result<App> build(AppContext context);

private:
    struct Plan;
    std::unique_ptr<Plan> m_plan;
};

} // namespace quorvel::shell
