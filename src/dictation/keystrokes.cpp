#include "src/dictation/keystrokes.h"

#include "platform/common/utf8.h"
#include "platform/log/log.h"
#include "src/data/log_targets.h"

#include <thread>
#include <vector>

namespace quorvel {
namespace {

using platform::Direction;
using platform::NamedKey;

enum class Creator { TypeText, SimulatePaste };

std::unexpected<Error> missing_simulator() {
    return fail("Key simulator not initialized");
}

std::unexpected<Error> closed_simulator() {
    return fail("Key simulator closed");
}

// The registered simulator, created and registered on first use when none is there yet.
[[nodiscard]] Result<std::shared_ptr<KeySimulatorState>> get_simulator(const TextOutputHost& host,
                                                                       Creator who) {
    std::shared_ptr<KeySimulatorState> state =
        host.find_key_simulator ? host.find_key_simulator() : nullptr;
    if (!state && host.create_key_simulator) {
        auto created = host.create_key_simulator();
        if (!created) {
            return std::unexpected(created.error());
        }
        if (host.register_key_simulator) {
            host.register_key_simulator(std::make_shared<KeySimulatorState>(std::move(*created)));
        }
        if (who == Creator::SimulatePaste) {
            log::info(PASTE_TARGET, "Key simulator state created on first use");
        }
        state = host.find_key_simulator ? host.find_key_simulator() : nullptr;
    }
    if (!state) {
        return missing_simulator();
    }
    return state;
}

[[nodiscard]] Status type_one(platform::KeySimulator& sim, char32_t c) {
    auto wrap = [](Status s, std::string prefix) -> Status {
        if (!s) {
            return fail(prefix + s.error().text());
        }
        return {};
    };
    switch (c) {
    case U'\t':
        return wrap(sim.key(NamedKey::Tab, Direction::Click), "Failed to type tab: ");
    case U'\n':
        return wrap(sim.key(NamedKey::Return, Direction::Click), "Failed to type return: ");
    case U' ':
        return wrap(sim.key(NamedKey::Space, Direction::Click), "Failed to type space: ");
    default:
        return wrap(sim.click_char(c), "Failed to type '" + encode_utf8(c) + "': ");
    }
}

// Modifiers that turn typed text into shortcuts, and those that turn the paste chord into
// another one (it brings its own Control); a held key the key watch would lose track of
// stops both.
constexpr unsigned TYPING_BLOCKERS = ~0u;
constexpr unsigned PASTE_BLOCKERS = platform::MOD_ALT | platform::MOD_SUPER | platform::MOD_ALTGR |
                                    platform::MOD_SHIFT | platform::MOD_WATCHED_KEY;

// One output under the simulator's lock: the wait for held modifiers (logged once per
// output) and the shutdown that ends it.
class Output {
public:
    Output(KeySimulatorState& state, const TextOutputTiming& timing)
        : m_state(state)
        , m_sim(*state.simulator)
        , m_timing(timing) {}

    platform::KeySimulator& sim() { return m_sim; }
    [[nodiscard]] bool closing() const { return m_state.closing.load(); }

    // Waits while the user holds one of `blocking`; false when the simulator closes meanwhile.
    bool wait_for_modifiers(unsigned blocking) {
        while ((m_sim.held_modifiers() & blocking) != 0) {
            if (closing()) {
                return false;
            }
            if (!m_logged_wait) {
                log::info(LIB_TARGET, "Output waits for held modifier keys to be released");
                m_logged_wait = true;
            }
            m_timing.wait(m_timing.modifier_poll);
        }
        return !closing();
    }

    // The label of the program's own window that has the keyboard focus, if one has it.
    std::optional<std::string> own_window_in_focus(const TextOutputHost& host) {
        if (!host.own_window) {
            return std::nullopt;
        }
        // Asked with no windows too: on Wayland the simulator cannot tell, and the host
        // knows from the toolkit whether one of the program's windows has the focus.
        return host.own_window(m_sim.focus_windows());
    }

    // Points the keys at the focused window. A keyboard of its own that cannot get there
    // leaves this output to the user's keyboard (which follows the focus by itself): the
    // text still arrives, with the waits for held modifiers that keyboard needs.
    Status follow_focus() {
        Status followed = m_sim.follow_focus();
        if (followed) {
            return {};
        }
        log::warn(PASTE_TARGET,
                  "Failed to reach the focused window: {}; this output goes through the user's "
                  "keyboard",
                  followed.error().text());
        if (Status shared = m_sim.type_through_user_keyboard(); !shared) {
            return fail("Failed to reach the focused window: " + shared.error().text());
        }
        return {};
    }

    // Nothing of ours may stay down: a key left down would change the user's next keys.
    void release_held_keys() {
        Status released = m_sim.release_held_keys();
        if (released) {
            return;
        }
        log::warn(PASTE_TARGET, "Releasing keys failed, trying again: {}", released.error().text());
        if (Status again = m_sim.release_held_keys(); !again) {
            log::error(PASTE_TARGET, "Keys left down after the output: {}", again.error().text());
        }
    }

private:
    KeySimulatorState& m_state;
    platform::KeySimulator& m_sim;
    const TextOutputTiming& m_timing;
    bool m_logged_wait = false;
};

[[nodiscard]] Status type_chars(Output& output, std::string_view text,
                                const TextOutputTiming& timing) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        // A byte that starts no well-formed character is typed as U+FFFD.
        const Utf8Char next = next_utf8_char(text, at);
        const char32_t c = next.well_formed ? next.value : U'\uFFFD';
        at += next.length;
        // Looked at before every character: the user may press the next push-to-talk key
        // while a backlog is still being typed.
        if (!output.wait_for_modifiers(TYPING_BLOCKERS)) {
            output.release_held_keys();
            return closed_simulator();
        }
        if (Status typed = type_one(output.sim(), c); !typed) {
            log::warn(PASTE_TARGET, "Failed to type character '{}': {}", encode_utf8(c),
                      typed.error().message);
        }
        timing.wait(timing.char_delay);
    }
    output.release_held_keys();
    log::info(PASTE_TARGET, "Typed {} characters directly", count);
    return {};
}

[[nodiscard]] Status paste_chord(Output& output, const TextOutputTiming& timing) {
    platform::KeySimulator& sim = output.sim();
    if (!output.wait_for_modifiers(PASTE_BLOCKERS)) {
        return closed_simulator();
    }
    if (Status pressed = sim.key(NamedKey::Control, Direction::Press); !pressed) {
        output.release_held_keys();
        return fail("Failed to press modifier: " + pressed.error().text());
    }
    timing.wait(timing.paste_step);
    Status result;
    if (!output.wait_for_modifiers(PASTE_BLOCKERS)) {
        result = closed_simulator();
    } else if (Status clicked = sim.click_raw(0x56); !clicked) {
        result = fail("Failed to click V: " + clicked.error().text());
    } else {
        timing.wait(timing.paste_step);
    }
    // Control goes up even after a failed V: a Control left down would turn the user's
    // next keys into shortcuts.
    Status released = sim.key(NamedKey::Control, Direction::Release);
    if (!released) {
        log::warn(PASTE_TARGET, "Releasing Control failed, trying again: {}",
                  released.error().text());
        released = sim.key(NamedKey::Control, Direction::Release);
    }
    output.release_held_keys();
    if (!result) {
        return result;
    }
    if (!released) {
        return fail("Failed to release modifier: " + released.error().text());
    }
    log::info(PASTE_TARGET, "Paste simulated");
    return {};
}

// What a skipped output leaves out, for its one log line.
struct Skipped {
    const char* what; // "Typing" or "Paste"
    std::string_view text;
};

// Every output runs the same way: the simulator, created on first use, held under its
// mutex for the whole output; nothing when the focus is in a window of ours, else pointed
// at the user's focus first.
template <typename Body>
[[nodiscard]] Result<Delivery> with_output(const TextOutputHost& host, Creator who, Skipped skipped,
                                           const TextOutputTiming& timing, Body body) {
    auto state = get_simulator(host, who);
    if (!state) {
        return std::unexpected(state.error());
    }
    std::lock_guard lock((*state)->mutex);
    if (!(*state)->simulator) {
        return missing_simulator();
    }
    Output output(**state, timing);
    if (auto own = output.own_window_in_focus(host)) {
        log::info(PASTE_TARGET,
                  "{} skipped: the keyboard focus is in the program's own window `{}`: {}",
                  skipped.what, *own, skipped.text);
        return Delivery::SkippedOwnWindow;
    }
    if (Status followed = output.follow_focus(); !followed) {
        return std::unexpected(followed.error());
    }
    if (Status done = body(output); !done) {
        return std::unexpected(done.error());
    }
    return Delivery::Delivered;
}

} // namespace

void TextOutputTiming::wait(std::chrono::milliseconds d) const {
    if (sleep) {
        sleep(d);
    } else {
        std::this_thread::sleep_for(d);
    }
}

KeySimulatorState::KeySimulatorState(std::unique_ptr<platform::KeySimulator> sim)
    : simulator(std::move(sim)) {
    if (simulator) {
        if (auto shared = simulator->shared_keyboard()) {
            log::warn(PASTE_TARGET,
                      "Live typing is off ({}): output waits while modifier keys are held",
                      *shared);
        }
    }
}

void KeySimulatorState::close() {
    closing.store(true);
    std::lock_guard lock(mutex);
    simulator.reset();
}

Result<Delivery> type_text(const TextOutputHost& host, std::string_view text,
                           const TextOutputTiming& timing) {
    return with_output(host, Creator::TypeText, {"Typing", text}, timing,
                       [&](Output& output) { return type_chars(output, text, timing); });
}

Result<Delivery> simulate_paste(const TextOutputHost& host, std::string_view pasted,
                                const TextOutputTiming& timing) {
    return with_output(host, Creator::SimulatePaste, {"Paste", pasted}, timing,
                       [&](Output& output) { return paste_chord(output, timing); });
}

} // namespace quorvel
