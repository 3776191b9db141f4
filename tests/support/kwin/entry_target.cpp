#include "tests/support/kwin/entry_target.h"

#include "tests/support/common/wait_until.h"

#include <sstream>

namespace quorvel::test {
namespace {

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

Result<EntryTarget> EntryTarget::start(const KwinSession& session,
                                       const std::filesystem::path& work_dir) {
    auto child =
        ChildProcess::spawn({QUORVEL_KWIN_ENTRY_TARGET}, session.client_env(), work_dir, "entry");
    if (!child) {
        return std::unexpected(child.error());
    }
    EntryTarget target(std::move(*child));
    const bool focused = wait_until(
        [&] {
            return !target.m_child.running() ||
                   target.m_child.stdout_text().find("FOCUS") != std::string::npos;
        },
        std::chrono::seconds(20));
    if (!focused || !target.m_child.running()) {
        return fail("The entry target got no keyboard focus", target.m_child.stderr_text());
    }
    return target;
}

std::string EntryTarget::text() const {
    std::string last;
    for (const auto& line : lines_of(m_child.stdout_text())) {
        if (line.rfind("TEXT ", 0) == 0) {
            last = from_hex(line.substr(5));
        } else if (line == "TEXT") {
            last.clear();
        }
    }
    return last;
}

bool EntryTarget::wait_text(const std::string& expected, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return text() == expected; }, timeout);
}

std::vector<std::string> EntryTarget::keys() const {
    std::vector<std::string> keys;
    for (const auto& line : lines_of(m_child.stdout_text())) {
        if (line.rfind("KEY ", 0) == 0) {
            keys.push_back(line.substr(4));
        }
    }
    return keys;
}

} // namespace quorvel::test
