// The keystrokes of the text output: puts one text into whatever application has the
// keyboard focus, typed key by key (direct typing) or, once the caller has written it to
// the clipboard, pasted with Ctrl+V.
//
// - type_text and simulate_paste run on the caller's thread and hold the key simulator's
//   mutex for the whole operation, so two outputs never interleave their keys.
// - Nothing is typed or pasted while the keyboard focus is in one of the program's own
//   windows (the main window, the overlay): the keys would press the page's buttons (a
//   space presses the focused Retry button, which starts another retry that types again).
//   The output is skipped and logged once, at info; the text stays in the history.
// - Before each text and each paste the simulator's keys are pointed at the window that has
//   the user's keyboard focus, and afterwards no key of the simulator's is left down (a
//   failed release is tried once more). When a keyboard of its own cannot be pointed there,
//   that one output goes through the user's keyboard, with the waits for held modifiers
//   below, and is logged once; the next output tries its own keyboard again.
// - A simulator with a keyboard of its own types while the user still holds the
//   push-to-talk key or a shortcut's modifiers: they never reach its keys. One that types
//   through the user's keyboard would turn the text into shortcuts then, so it looks before
//   every character, and before the paste chord and its V, whether the user holds a
//   modifier, and waits until it is up: typing for every modifier, the paste chord (which
//   brings its own Control) for Alt, Super, AltGr and Shift.
#pragma once

#include "platform/common/error.h"
#include "platform/key_simulator/key_simulator.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The one key simulator of the process, registered in the application's state registry.
// Creating it logs once, at warn, when the simulator types through the user's keyboard
// (live typing is off then).
struct KeySimulatorState {
    explicit KeySimulatorState(std::unique_ptr<platform::KeySimulator> sim);
    // Ends the simulator (its own keyboard leaves the display server) once the output under
    // way has stopped: a text still being typed, or waiting for held modifiers, gives up at
    // its next character. Later outputs fail as if no simulator had been created.
    void close();

    std::mutex mutex;
    std::unique_ptr<platform::KeySimulator> simulator; // guarded by mutex
    std::atomic<bool> closing{false};                  // atomic, seq_cst
};

// What the text output needs of the application; the orchestration wires it to the shell.
struct TextOutputHost {
    // The registered KeySimulatorState, or null.
    std::function<std::shared_ptr<KeySimulatorState>()> find_key_simulator;
    // Registers the state; an already registered one is kept.
    std::function<void(std::shared_ptr<KeySimulatorState>)> register_key_simulator;
    // Creates the simulator when none is registered yet.
    platform::KeySimulatorFactory create_key_simulator;
    // Clipboard text write; its result is not looked at.
    std::function<void(std::string text)> write_clipboard;
    // When a window labelled overlay exists: not always on top, then always on top again.
    std::function<void()> reraise_overlay;
    // The label of the program's own window among `windows` (the windows a key would reach,
    // innermost first), or none. `windows` is empty when the simulator cannot tell (on
    // Wayland no client learns another's focus): the host then answers from what the
    // toolkit knows of its own windows' focus. Called under the key simulator's lock: it
    // must not wait for the main thread. Empty: no window counts as the program's own.
    std::function<std::optional<std::string>(const std::vector<std::uint64_t>& windows)> own_window;
    // Runs `body` on a detached thread of its own: the output queue's worker and each
    // fallback's watch (text_output.h). Empty: a std::thread; one that cannot be started is
    // fatal.
    std::function<void(std::function<void()> body)> spawn_thread;
};

// What became of an output that did not fail.
enum class Delivery {
    Delivered,
    // The keyboard focus was in a window of the program's own: nothing was typed or pasted.
    SkippedOwnWindow,
};

// The waits of the text output; the defaults are the product's.
struct TextOutputTiming {
    std::chrono::milliseconds char_delay{5};
    std::chrono::milliseconds paste_step{20};
    std::chrono::milliseconds sentence_delay{200};
    std::chrono::milliseconds clipboard_wait{350};
    int fallback_checks = 40;
    std::chrono::milliseconds fallback_interval{50};
    // How often an output held back by a modifier key looks again whether it is still held.
    std::chrono::milliseconds modifier_poll{20};
    // Every wait goes through this (empty: std::this_thread::sleep_for).
    std::function<void(std::chrono::milliseconds)> sleep;

    // Waits `d` through `sleep`.
    void wait(std::chrono::milliseconds d) const;
};

// Types `text` (UTF-8) character by character: Tab, Return and Space as named keys, every
// other character (carriage return included) as a Unicode key, 5 ms after each. A
// character that fails is logged and skipped; only a missing key simulator is an error.
[[nodiscard]] Result<Delivery> type_text(const TextOutputHost& host, std::string_view text,
                                         const TextOutputTiming& timing = {});

// Ctrl+V with 20 ms between the steps, pasting `pasted` (which the caller wrote to the
// clipboard; it only names what a skip left out in the log). Control is released on every
// path that pressed it (a failed release is tried once more); the first failure is the one
// reported.
[[nodiscard]] Result<Delivery> simulate_paste(const TextOutputHost& host, std::string_view pasted,
                                              const TextOutputTiming& timing = {});

} // namespace quorvel
