#include "platform/key_simulator/key_simulator_fake.h"

#include <fmt/format.h>

namespace quorvel::platform {
namespace {

constexpr const char* KEY_NAMES[] = {"Control", "Tab", "Return", "Space"};

const char* name_of(NamedKey key) {
    return KEY_NAMES[static_cast<int>(key)];
}

} // namespace

void ActionLog::add(std::string line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
}

std::vector<std::string> ActionLog::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void ActionLog::clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

FakeKeySimulator::FakeKeySimulator(std::shared_ptr<ActionLog> log)
    : m_log(std::move(log)) {}

Status FakeKeySimulator::key(NamedKey key, Direction direction) {
    Status done = record(describe(key, direction));
    if (done && direction != Direction::Click) {
        std::lock_guard lock(m_mutex);
        if (direction == Direction::Press) {
            m_down.insert(name_of(key));
        } else {
            m_down.erase(name_of(key));
        }
    }
    return done;
}

Status FakeKeySimulator::click_char(char32_t c) {
    return record(describe_char(c));
}

Status FakeKeySimulator::click_raw(std::uint16_t vk) {
    return record(describe_raw(vk));
}

unsigned FakeKeySimulator::held_modifiers() {
    std::lock_guard lock(m_mutex);
    return m_own && !m_through_user ? 0 : m_held;
}

std::optional<std::string> FakeKeySimulator::shared_keyboard() const {
    std::lock_guard lock(m_mutex);
    if (m_own) {
        return std::nullopt;
    }
    return "the recording fake has no keyboard of its own";
}

Status FakeKeySimulator::follow_focus() {
    {
        std::lock_guard lock(m_mutex);
        m_through_user = false;
        if (!m_own) {
            return {};
        }
    }
    return record("follow focus");
}

Status FakeKeySimulator::type_through_user_keyboard() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_own) {
            return {};
        }
    }
    Status done = record("user keyboard");
    if (done) {
        std::lock_guard lock(m_mutex);
        m_through_user = true;
    }
    return done;
}

std::vector<std::uint64_t> FakeKeySimulator::focus_windows() {
    std::lock_guard lock(m_mutex);
    return m_focus;
}

Status FakeKeySimulator::release_held_keys() {
    bool own = false;
    {
        std::lock_guard lock(m_mutex);
        own = m_own && !m_through_user;
    }
    Status done = own ? record("release held keys") : Status{};
    if (done) {
        std::lock_guard lock(m_mutex);
        m_down.clear();
    }
    return done;
}

void FakeKeySimulator::set_own_keyboard(bool own) {
    std::lock_guard lock(m_mutex);
    m_own = own;
}

void FakeKeySimulator::set_focus_windows(std::vector<std::uint64_t> windows) {
    std::lock_guard lock(m_mutex);
    m_focus = std::move(windows);
}

std::vector<std::string> FakeKeySimulator::keys_down() const {
    std::lock_guard lock(m_mutex);
    return {m_down.begin(), m_down.end()};
}

void FakeKeySimulator::set_held_modifiers(unsigned mods) {
    std::lock_guard lock(m_mutex);
    m_held = mods;
}

void FakeKeySimulator::fail_when(std::function<std::string(const std::string&)> rule) {
    std::lock_guard lock(m_mutex);
    m_fail = std::move(rule);
}

std::string FakeKeySimulator::describe(NamedKey key, Direction direction) {
    static constexpr const char* DIRECTIONS[] = {"press", "release", "click"};
    return fmt::format("{} {}", DIRECTIONS[static_cast<int>(direction)], name_of(key));
}

std::string FakeKeySimulator::describe_char(char32_t c) {
    return fmt::format("char U+{:04X}", static_cast<std::uint32_t>(c));
}

std::string FakeKeySimulator::describe_raw(std::uint16_t vk) {
    return fmt::format("click vk 0x{:02X}", vk);
}

Status FakeKeySimulator::record(std::string action) {
    std::string error;
    {
        std::lock_guard lock(m_mutex);
        if (m_fail) {
            error = m_fail(action);
        }
    }
    if (!error.empty()) {
        m_log->add("failed " + action);
        return fail(error);
    }
    m_log->add(std::move(action));
    return {};
}

} // namespace quorvel::platform
