#include "tests/support/wayland/entry_window.h"

#include "tests/support/common/files.h"
#include "tests/support/common/wait_until.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace quorvel::test {

namespace {

using namespace std::chrono_literals;

template <typename F> void each_report(const std::vector<std::string>& lines, F&& fn) {
    for (const std::string& line : lines) {
        const auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_object()) {
            fn(json);
        }
    }
}

} // namespace

std::filesystem::path entry_window_program() {
    return QUORVEL_WAYLAND_ENTRY_WINDOW;
}

Result<std::unique_ptr<EntryWindow>>
EntryWindow::start(const std::map<std::string, std::string>& env,
                   const std::filesystem::path& folder,
                   const std::map<std::string, std::string>& extra_env) {
    ChildOptions options;
    options.env = env;
    for (const auto& [key, value] : extra_env) {
        (*options.env)[key] = value;
    }
    options.stdout_path = folder / "entry.out";
    options.stderr_path = folder / "entry.err";
    auto process = ChildProcess::start({entry_window_program().string()}, options);
    if (!process) {
        return std::unexpected(process.error());
    }
    std::unique_ptr<EntryWindow> window(new EntryWindow(std::move(*process), folder / "entry.out"));
    EntryWindow* raw = window.get();
    if (!wait_until([raw] { return raw->focused(); }, 20s)) {
        return fail("The entry window did not get the focus", read_file(folder / "entry.err"));
    }
    return window;
}

std::vector<std::string> EntryWindow::lines() const {
    std::istringstream in(read_file(m_output));
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) {
        all.push_back(line);
    }
    return all;
}

std::string EntryWindow::text() const {
    std::string text;
    each_report(lines(), [&](const nlohmann::json& j) {
        if (j.contains("text")) {
            text = j["text"].get<std::string>();
        }
    });
    return text;
}

bool EntryWindow::focused() const {
    bool focused = false;
    each_report(lines(), [&](const nlohmann::json& j) {
        if (j.contains("focus")) {
            focused = j["focus"].get<bool>();
        }
    });
    return focused;
}

int EntryWindow::focus_losses() const {
    int losses = 0;
    each_report(lines(), [&](const nlohmann::json& j) {
        if (j.contains("focus") && !j["focus"].get<bool>()) {
            ++losses;
        }
    });
    return losses;
}

std::vector<EntryWindow::Key> EntryWindow::keys() const {
    std::vector<Key> keys;
    each_report(lines(), [&](const nlohmann::json& j) {
        if (j.contains("key")) {
            keys.push_back({j["key"].get<std::string>(), j.value("state", 0u)});
        }
    });
    return keys;
}

bool EntryWindow::wait_for_text(const std::string& expected,
                                std::chrono::milliseconds limit) const {
    return wait_until([&] { return text() == expected; }, limit);
}

} // namespace quorvel::test
