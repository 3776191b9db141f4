// Text output: puts recognised text into whatever application has the keyboard focus,
// typed key by key (direct typing) or written to the clipboard and pasted with Ctrl+V.
//
// - type_text and simulate_paste run on the caller's thread and hold the key simulator's
//   mutex for the whole operation, so two outputs never interleave their keys.
// - TextOutput is the one ordered output queue of the process: every sentence and every
//   fallback text goes through it, one at a time, in the order it was handed over. Each
//   still waits 200 ms from its arrival (and 350 ms after its clipboard write), but a
//   sentence never overtakes an earlier one and the clipboard never changes between one
//   text's write and its own paste.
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
// - DictationOutput belongs to one dictation and carries that dictation's FINAL_CLAIMED,
//   so the next dictation's press or sentences cannot make this one's fallback skip or
//   paste twice.
// Threads: every call returns at once except type_text / simulate_paste; the queue's work
// runs on a detached worker thread that ends when the queue is empty, and each fallback
// watches its flag on a detached thread of its own.
#pragma once

#include "platform/common/error.h"
#include "platform/key_simulator/key_simulator.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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
    // innermost first), or none. Called under the key simulator's lock: it must not wait for
    // the main thread. Empty: no window counts as the program's own.
    std::function<std::optional<std::string>(const std::vector<std::uint64_t>& windows)> own_window;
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

class TextOutput : public std::enable_shared_from_this<TextOutput> {
public:
    static std::shared_ptr<TextOutput> create(TextOutputHost host, TextOutputTiming timing = {});

    enum class Kind { Sentence, Fallback };
    // Queues one text; it is put in no earlier than `sentence_delay` after this call and
    // after every text queued before it. Sentences re-raise the overlay afterwards.
    void enqueue(Kind kind, std::string text, bool direct_typing);

    // Tests: waits until the queue is empty, no text is being put in and no fallback is
    // watching its flag; false on timeout.
    bool wait_idle(std::chrono::milliseconds timeout);

    [[nodiscard]] const TextOutputTiming& timing() const { return m_timing; }

private:
    friend class DictationOutput;
    struct Item {
        Kind kind;
        std::string text;
        bool direct_typing;
        std::chrono::steady_clock::time_point ready_at;
    };

    TextOutput(TextOutputHost host, TextOutputTiming timing);
    void run_worker();
    void put(const Item& item);
    void begin_work();
    void end_work();

    const TextOutputHost m_host;
    const TextOutputTiming m_timing;

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<Item> m_queue;      // guarded by m_mutex
    bool m_worker_running = false; // guarded by m_mutex
    int m_busy = 0;                // guarded by m_mutex: queued or running items + watchers
};

// The text output of one dictation.
class DictationOutput : public std::enable_shared_from_this<DictationOutput> {
public:
    // `final_claimed` is this dictation's FINAL_CLAIMED (a fresh flag when none is given);
    // `direct_typing` is the setting read at the dictation's start, used for its sentences.
    static std::shared_ptr<DictationOutput>
    create(std::shared_ptr<TextOutput> output, bool direct_typing,
           std::shared_ptr<std::atomic<bool>> final_claimed = nullptr);

    // One final sentence: queued behind every earlier text. Returns at once.
    void instant_paste(std::string text);
    // The whole result at the end: watches FINAL_CLAIMED for about 2 s, claims it with a
    // compare-and-swap and then queues the text. Returns at once.
    void fallback_paste(std::string text, bool direct_typing);

private:
    DictationOutput(std::shared_ptr<TextOutput> output, bool direct_typing,
                    std::shared_ptr<std::atomic<bool>> final_claimed);
    void watch_and_claim(std::string text, bool direct_typing);

    const std::shared_ptr<TextOutput> m_output;
    const bool m_direct_typing;
    const std::shared_ptr<std::atomic<bool>> m_final_claimed; // atomic, seq_cst
};

} // namespace quorvel
