#include "platform/key_simulator/fake_key_simulator.h"

#include <fmt/format.h>

namespace quorvel::platform {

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
    return record(describe(key, direction));
}

Status FakeKeySimulator::click_char(char32_t c) {
    return record(describe_char(c));
}

Status FakeKeySimulator::click_raw(std::uint16_t vk) {
    return record(describe_raw(vk));
}

unsigned FakeKeySimulator::held_modifiers() {
    std::lock_guard lock(m_mutex);
    return m_own ? 0 : m_held;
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
        if (!m_own) {
            return {};
        }
    }
    return record("follow focus");
}

Status FakeKeySimulator::release_held_keys() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_own) {
            return {};
        }
    }
    return record("release held keys");
}

void FakeKeySimulator::set_own_keyboard(bool own) {
    std::lock_guard lock(m_mutex);
    m_own = own;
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
    static constexpr const char* KEYS[] = {"Control", "Tab", "Return", "Space"};
    static constexpr const char* DIRECTIONS[] = {"press", "release", "click"};
    return fmt::format("{} {}", DIRECTIONS[static_cast<int>(direction)],
                       KEYS[static_cast<int>(key)]);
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
