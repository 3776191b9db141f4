// App handle: state registry, windows, events, the way onto the main thread, run/exit.
#include "platform/common/race_detector.h"
#include "shell/internal.h"
#include "shell/single_instance.h"
#include "shell/tray_internal.h"

#include <glib-unix.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace quorvel::shell {

namespace {

gboolean run_posted(gpointer data) {
    race_detector::taken_over(data);
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
    race_detector::taken_over(data);
    delete static_cast<std::function<void()>*>(data);
}

[[noreturn]] void missing_facility(const char* name) {
    std::fprintf(stderr, "the %s facility was not added to the application\n", name);
    std::abort();
}

} // namespace

void post_to_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    race_detector::handed_over(boxed);
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, boxed, delete_posted);
}

AppShared::~AppShared() {
    trays.clear();
    shortcuts.reset();
    single_instance.reset();
    if (root_view != nullptr) {
        g_object_unref(root_view);
    }
    if (web_context != nullptr) {
        g_object_unref(web_context);
    }
}

bool App::manage_any(std::type_index type, std::shared_ptr<void> object) const {
    std::lock_guard lock(m_shared->state_mutex);
    return m_shared->states.emplace(type, std::move(object)).second;
}

std::shared_ptr<void> App::state_any(std::type_index type) const {
    std::lock_guard lock(m_shared->state_mutex);
    auto it = m_shared->states.find(type);
    return it == m_shared->states.end() ? nullptr : it->second;
}

std::optional<Window> App::window(std::string_view label) const {
    std::lock_guard lock(m_shared->windows_mutex);
    auto it = m_shared->windows.find(label);
    if (it == m_shared->windows.end()) {
        return std::nullopt;
    }
    return WindowAccess::make(it->second);
}

std::optional<Window> App::window_by_x11_id(std::uint64_t x11_id) const {
    std::lock_guard lock(m_shared->windows_mutex);
    for (const auto& [label, state] : m_shared->windows) {
        if (x11_id != 0 && state->x11_id == x11_id) {
            return WindowAccess::make(state);
        }
    }
    return std::nullopt;
}

std::optional<Window> App::focused_window() const {
    std::lock_guard lock(m_shared->windows_mutex);
    for (const auto& [label, state] : m_shared->windows) {
        if (state->has_focus.load()) {
            return WindowAccess::make(state);
        }
    }
    return std::nullopt;
}

std::vector<Window> App::windows() const {
    std::lock_guard lock(m_shared->windows_mutex);
    std::vector<Window> all;
    for (const auto& [label, state] : m_shared->windows) {
        all.push_back(WindowAccess::make(state));
    }
    return all;
}

Status App::emit(std::string_view name, const nlohmann::json& payload) const {
    std::string script = event_script(name, payload);
    for (const Window& w : windows()) {
        // eval fails only for a window closed meanwhile, which has no listeners left.
        (void)w.eval(script);
    }
    return {};
}

Status App::emit_to(std::string_view label, std::string_view name,
                    const nlohmann::json& payload) const {
    auto target = window(label);
    if (!target) {
        return fail("window not found: " + std::string(label));
    }
    return target->eval(event_script(name, payload));
}

void App::post(std::function<void()> fn) const {
    post_to_main(std::move(fn));
}

bool App::on_main_thread() const {
    return std::this_thread::get_id() == m_shared->main_thread;
}

void App::exit(int code) const {
    std::weak_ptr<AppShared> weak = m_shared;
    post_to_main([weak, code] {
        auto shared = weak.lock();
        if (!shared) {
            return;
        }
        shared->exit_code = code;
        shared->quit_requested = true;
        if (shared->loop_running) {
            gtk_main_quit();
        }
    });
}

void App::restart() const {
    std::vector<std::string> argv = m_shared->argv;
    std::vector<char*> raw;
    for (auto& a : argv) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    // The lock and socket descriptors are close-on-exec, so the new image takes them anew.
    execv("/proc/self/exe", raw.data());
    std::perror("restart failed");
    std::abort();
}

const AppContext& App::context() const {
    return m_shared->context;
}

Clipboard& App::clipboard() const {
    if (!m_shared->clipboard) {
        missing_facility("clipboard");
    }
    return *m_shared->clipboard;
}

GlobalShortcuts& App::global_shortcut() const {
    if (!m_shared->shortcuts) {
        missing_facility("global shortcut");
    }
    return *m_shared->shortcuts;
}

Opener& App::opener() const {
    if (!m_shared->opener) {
        missing_facility("opener");
    }
    return *m_shared->opener;
}

const UpdaterConfig& App::updater_config() const {
    if (!m_shared->updater) {
        missing_facility("updater");
    }
    return *m_shared->updater;
}

int App::run() {
    App self = *this;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                static_cast<App*>(data)->exit(0);
                return G_SOURCE_CONTINUE;
            },
            new App(*this));
    }
    post_to_main([self]() mutable {
        if (self.m_shared->setup_hook) {
            Status status = self.m_shared->setup_hook(self);
            if (!status) {
                std::fprintf(stderr, "Failed to setup app: %s\n", status.error().text().c_str());
                std::abort();
            }
        }
    });
    if (!m_shared->quit_requested) {
        m_shared->loop_running = true;
        gtk_main();
        m_shared->loop_running = false;
    }
    m_shared->trays.clear();
    return m_shared->exit_code;
}

} // namespace quorvel::shell
