// A key simulator that records what it would type. It can be told to fail chosen
// actions, and can share one event log with the test (so sleeps and clipboard writes
// recorded by the test interleave with the keys in one sequence). By default it types
// through the user's keyboard (the modifiers the test says are held reach its keys);
// told to have a keyboard of its own, it reports none held and records "follow focus",
// "release held keys" and "user keyboard" (an output sent through the user's keyboard) too.
// The windows a key would reach are whatever the test says.
//
// Threads: the recorder is safe from any thread.
#pragma once

#include "platform/key_simulator/key_simulator.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quorvel::platform {

// One shared, ordered log of text lines ("press Control", "click 'a'", "click vk 0x56",
// plus whatever the test appends).
class ActionLog {
public:
    void add(std::string line);
    [[nodiscard]] std::vector<std::string> lines() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines; // guarded by m_mutex
};

class FakeKeySimulator final : public KeySimulator {
public:
    explicit FakeKeySimulator(std::shared_ptr<ActionLog> log = std::make_shared<ActionLog>());

    [[nodiscard]] Status key(NamedKey key, Direction direction) override;
    [[nodiscard]] Status click_char(char32_t c) override;
    [[nodiscard]] Status click_raw(std::uint16_t vk) override;
    unsigned held_modifiers() override;
    std::optional<std::string> shared_keyboard() const override;
    [[nodiscard]] Status follow_focus() override;
    [[nodiscard]] Status type_through_user_keyboard() override;
    std::vector<std::uint64_t> focus_windows() override;
    [[nodiscard]] Status release_held_keys() override;

    // The modifiers the user holds from now on; they reach the keys only while the fake has
    // no keyboard of its own.
    void set_held_modifiers(unsigned mods);
    void set_own_keyboard(bool own);
    void set_focus_windows(std::vector<std::uint64_t> windows);
    // The named keys pressed and not released since (release_held_keys lets them go).
    [[nodiscard]] std::vector<std::string> keys_down() const;

    // The action's log line (as it would be recorded) → an error message, or empty for
    // success. A failing action is logged with a "failed " prefix.
    void fail_when(std::function<std::string(const std::string& action)> rule);
    [[nodiscard]] std::shared_ptr<ActionLog> log() const { return m_log; }

    // Log line texts, so tests write expectations the same way.
    static std::string describe(NamedKey key, Direction direction);
    static std::string describe_char(char32_t c);
    static std::string describe_raw(std::uint16_t vk);

private:
    [[nodiscard]] Status record(std::string action);

    std::shared_ptr<ActionLog> m_log;
    mutable std::mutex m_mutex;
    std::function<std::string(const std::string&)> m_fail; // guarded by m_mutex
    unsigned m_held = 0;                                   // guarded by m_mutex
    bool m_own = false;                                    // guarded by m_mutex
    bool m_through_user = false;                           // guarded by m_mutex
    std::vector<std::uint64_t> m_focus;                    // guarded by m_mutex
    std::set<std::string> m_down;                          // guarded by m_mutex
};

} // namespace quorvel::platform
