// A headless application handle for the ui tests: state registry only, scripted ports that
// write what they are asked into one ordered log, a temp HOME per process (see test_main).
#pragma once

#include "platform/monitor/monitor_fake.h"
#include "platform/random/random_fake.h"
#include "platform/secret_store/secret_store_fake.h"
#include "shell/app.h"
#include "shell/internal.h"
#include "shell/single_instance.h"
#include "src/data/data_dir.h"
#include "src/ui/commands/ports.h"
#include "src/ui/commands/table.h"
#include "src/ui/web_shortcut.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvel::testing {

extern std::filesystem::path g_home;

struct Answer {
    bool answered = false;
    bool ok = false;
    std::string text;
};

// Everything the ports were asked, in order.
struct CallLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

inline shell::App headless_app() {
    return shell::AppAccess::make(std::make_shared<shell::AppShared>());
}

// Ports that log; fields may be replaced by a test before it manages them.
inline CommandPorts logging_ports(std::shared_ptr<CallLog> log) {
    CommandPorts ports;
    ports.change_dictation_shortcut = [log](const shell::App&, const std::string& old_shortcut,
                                            const AppSettings& settings) {
        log->add("change_dictation " + old_shortcut + " -> " + settings.shortcut);
    };
    ports.register_dictation_shortcut = [log](const shell::App&, const AppSettings& settings) {
        log->add("register_dictation " + settings.shortcut);
    };
    ports.set_ptt_key = [log](std::string_view key) {
        log->add("ptt " + std::string(key));
    };
    ports.unregister_shortcut = [log](const shell::Shortcut& shortcut) -> Status {
        log->add("unregister " + shortcut.text());
        return {};
    };
    ports.emit = [log](std::string_view event, const nlohmann::json& payload) {
        log->add("emit " + std::string(event) + " " + payload.dump());
    };
    ports.audio_host = [] {
        return std::shared_ptr<platform::audio::Host>();
    };
    ports.sleep = [log](std::chrono::milliseconds d) {
        log->add("sleep " + std::to_string(d.count()));
    };
    ports.create_key_simulator = [] {
        return Result<std::unique_ptr<platform::KeySimulator>>(
            std::unexpected(Error("no display")));
    };
    ports.data_dir = [] {
        return resolve_data_dir();
    };
    ports.monitor = platform::fake_monitor_query(platform::MonitorBounds{0, 0, 1000, 500});
    ports.access_token = platform::fixed_token_source(std::nullopt);
    ports.transcribe.random_bytes = platform::fixed_random_bytes({0});
    return ports;
}

inline WebPagePorts logging_web_ports(std::shared_ptr<CallLog> log,
                                      std::shared_ptr<std::uint64_t> now) {
    WebPagePorts ports;
    ports.register_shortcut = [log](const shell::Shortcut& shortcut,
                                    shell::ShortcutHandler) -> Status {
        log->add("web_register " + shortcut.text());
        return {};
    };
    ports.unregister_shortcut = [log](const shell::Shortcut& shortcut) -> Status {
        log->add("web_unregister " + shortcut.text());
        return {};
    };
    ports.open_url = [log](std::string_view url) -> Status {
        log->add("open " + std::string(url));
        return {};
    };
    ports.now_ms = [now] {
        return *now;
    };
    return ports;
}

// One call whose responder records its answer.
struct Call {
    std::shared_ptr<Answer> answer = std::make_shared<Answer>();
    shell::CommandCall call;

    Call(std::string name, nlohmann::json args, bool raw = false)
        : call{std::move(name), std::move(args), raw, "main",
               shell::Responder([a = answer](bool ok, std::string text) {
                   a->answered = true;
                   a->ok = ok;
                   a->text = std::move(text);
               })} {}
};

// Runs one command of the program's table and returns its answer, which must have come
// before it returns (OwnThread ones run inline here); a name the dispatcher does not
// handle answers "not handled".
inline Answer dispatch(const shell::App& app, const std::string& name,
                       nlohmann::json args = nlohmann::json::object(), bool raw = false) {
    Call c(name, std::move(args), raw);
    const bool handled = dispatch_command(app, c.call, [](std::function<void()> job) {
        job();
        return true;
    });
    if (!handled) {
        c.answer->text = "not handled";
    }
    EXPECT_TRUE(c.answer->answered) << name << ": " << c.answer->text;
    return *c.answer;
}

} // namespace quorvel::testing
