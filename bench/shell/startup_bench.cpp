// Start-up and memory of the program on a private Xvfb and session bus, a temp HOME each:
// - BM_StartToTrayAndMainPage: from fork until the setup hook has built the tray and the
//   hidden main window's page has loaded. Neither is visible from outside a hidden
//   window, so the child is this benchmark in --child mode: the program's own start-up
//   (facilities, context, setup_app) with a command handler that notes the main page's
//   first call (the page asks for its settings as soon as it runs).
// - BM_IdleMemory: RSS and PSS of the real quorvel binary and every process below it (the
//   web and network processes) once it has been idle for 5 s.
#include "platform/runtime/runtime.h"
#include "shell/app.h"
#include "src/data/data_dir.h"
#include "src/program/composition_root.h"
#include "src/program/startup.h"
#include "src/ui/commands/table.h"
#include "src/ui/context.h"
#include "src/ui/embedded_pages.h"
#include "tests/support/desktop/desktop.h"
#include "tests/support/x11/xvfb.h"

#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace quorvel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- child: the program's start-up with two marks ---------------------------------------

int child_main() {
    bool setup_done = false;
    bool page_called = false;
    auto report = [&] {
        if (setup_done && page_called) {
            std::printf("READY\n");
            std::fflush(stdout);
            std::_Exit(0);
        }
    };
    // The run time the program's modules find in the state registry, as run() sets it up.
    auto runtime = std::make_shared<platform::Runtime>();
    shell::CommandHandler commands = make_command_handler([runtime](std::function<void()> job) {
        runtime->spawn_blocking(std::move(job));
        return true;
    });
    shell::AppBuilder builder;
    builder.with_clipboard()
        .with_opener()
        .with_global_shortcuts()
        .with_updater()
        .with_single_instance(handle_second_instance)
        .with_autostart()
        .on_command([&](const shell::App& app, shell::CommandCall& call) {
            if (call.name == "__bench_loaded") {
                call.responder.resolve(nullptr);
                if (call.window_label == "main" && !page_called) {
                    page_called = true;
                    app.post(report);
                }
                return true;
            }
            return commands(app, call);
        })
        .setup([&](shell::App& app) {
            // The benchmark's own X server: the backends of an X11 session.
            Status status = setup_app(
                app, ProgramParts{resolve_data_dir(), runtime, system_backends(DesktopSession{})});
            setup_done = true;
            // Asks the main page, until it answers, to report once its document has loaded.
            // A probe that lands before our page is there is refused by the origin rule.
            g_timeout_add(
                2,
                [](gpointer data) -> gboolean {
                    auto* a = static_cast<shell::App*>(data);
                    if (auto main = a->window("main")) {
                        (void)main->eval(
                            "(function(){var p=function(){window.webkit.messageHandlers.quorvel."
                            "postMessage({id:0,cmd:'__bench_loaded',args:{}});};"
                            "if(document.readyState==='complete'){p();}else{"
                            "window.addEventListener('load',p);}})();");
                    }
                    return G_SOURCE_CONTINUE;
                },
                new shell::App(app));
            report();
            return status;
        })
        .on_window_event(handle_window_event);
    auto app = builder.build(create_app_context(embedded_page_table()));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().text().c_str());
        return 1;
    }
    return app->run();
}

// ---- parent -----------------------------------------------------------------------------

struct Desktop {
    test::TempDir root;
    std::optional<test::XvfbServer> xvfb;
    std::optional<test::DbusSession> bus;
    std::map<std::string, std::string> env;

    bool start() {
        auto server = test::XvfbServer::start();
        if (!server) {
            return false;
        }
        xvfb.emplace(std::move(*server));
        auto session = test::DbusSession::start(root.path(), false);
        if (!session) {
            return false;
        }
        bus.emplace(std::move(*session));
        return true;
    }

    // A fresh HOME and runtime folder for each start.
    std::map<std::string, std::string> fresh_env(int n) {
        const fs::path dir = root.path() / ("run" + std::to_string(n));
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "xdg");
        fs::permissions(dir / "xdg", fs::perms::owner_all);
        return {{"PATH", "/usr/bin:/bin"},
                {"HOME", (dir / "home").string()},
                {"XDG_RUNTIME_DIR", (dir / "xdg").string()},
                {"DISPLAY", xvfb->display()},
                {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
                {"NO_AT_BRIDGE", "1"},
                {"GDK_BACKEND", "x11"}};
    }
};

Desktop& desktop() {
    static Desktop d;
    static bool started = d.start();
    if (!started) {
        std::fprintf(stderr, "cannot start Xvfb or dbus\n");
        std::abort();
    }
    return d;
}

void BM_StartToTrayAndMainPage(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        auto env = desktop().fresh_env(n++);
        const auto begin = std::chrono::steady_clock::now();
        auto child = test::ChildProcess::spawn({"/proc/self/exe", "--child"}, env,
                                               desktop().root.path(), "child" + std::to_string(n));
        if (!child) {
            state.SkipWithError("spawn failed");
            return;
        }
        while (child->stdout_text().find("READY") == std::string::npos) {
            if (!child->running() && child->stdout_text().find("READY") == std::string::npos) {
                const int status = child->wait(0ms).value_or(-1);
                state.SkipWithError(
                    ("child ended (status " + std::to_string(status) + "): " + child->stderr_text())
                        .c_str());
                return;
            }
            std::this_thread::sleep_for(500us);
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        (void)child->wait(10s);
    }
}
BENCHMARK(BM_StartToTrayAndMainPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

struct Memory {
    long rss_kb = 0;
    long pss_kb = 0;
};

long smaps_field(pid_t pid, const std::string& field) {
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return 0;
}

pid_t parent_of(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// The program and every process below it (its web and network processes), by pid.
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) {
                continue;
            }
            const pid_t pid = std::stoi(name);
            if (parent_of(pid) == tree[i]) {
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

void BM_IdleMemory(benchmark::State& state) {
    for (auto _ : state) {
        auto env = desktop().fresh_env(1000);
        auto app = test::ChildProcess::spawn({QUORVEL_BINARY}, env, desktop().root.path(), "idle");
        if (!app) {
            state.SkipWithError("spawn failed");
            return;
        }
        const fs::path log = fs::path(env["HOME"]) / ".quorvel" / "logs" / "quorvel.log";
        test::wait_until(
            [&] { return read_file(log).find("Quorvel started") != std::string::npos; }, 30s);
        std::this_thread::sleep_for(5s); // let the web process load the page and settle
        Memory total;
        const auto tree = process_tree(app->pid());
        for (pid_t pid : tree) {
            total.rss_kb += smaps_field(pid, "Rss");
            total.pss_kb += smaps_field(pid, "Pss");
        }
        state.counters["processes"] = double(tree.size());
        state.counters["rss_MB"] = double(total.rss_kb) / 1024.0;
        state.counters["pss_MB"] = double(total.pss_kb) / 1024.0;
        state.counters["main_pss_MB"] = double(smaps_field(app->pid(), "Pss")) / 1024.0;
        app->stop();
    }
}
BENCHMARK(BM_IdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
        return child_main();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
