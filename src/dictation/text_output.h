// The text output's ordered queue: TextOutput is the one output queue of the process.
// Every sentence and every fallback text goes through it, one at a time, in the order it
// was handed over. Each still waits 200 ms from its arrival (and 350 ms after its clipboard
// write), but a sentence never overtakes an earlier one and the clipboard never changes
// between one text's write and its own paste. The texts go out through keystrokes.h.
//
// Threads: enqueue returns at once; the queue's work runs on a detached worker thread that
// ends when the queue is empty. start_thread runs the output's other work (a dictation's
// fallback watching its flag) on a detached thread of its own. Both come from the host's
// spawn_thread, and each keeps the queue alive while it runs.
#pragma once

#include "src/dictation/keystrokes.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quorvel {

class TextOutput : public std::enable_shared_from_this<TextOutput> {
public:
    static std::shared_ptr<TextOutput> create(TextOutputHost host, TextOutputTiming timing = {});

    enum class Kind { Sentence, Fallback };
    // Queues one text; it is put in no earlier than `sentence_delay` after this call and
    // after every text queued before it. Sentences re-raise the overlay afterwards.
    void enqueue(Kind kind, std::string text, bool direct_typing);

    // Runs `body` on a detached thread of its own, started as the queue's worker is (the
    // host's spawn_thread). Returns at once.
    void start_thread(std::function<void()> body) const;

    [[nodiscard]] const TextOutputTiming& timing() const { return m_timing; }

private:
    struct Item {
        Kind kind;
        std::string text;
        bool direct_typing;
        std::chrono::steady_clock::time_point ready_at;
    };

    TextOutput(TextOutputHost host, TextOutputTiming timing);
    void run_worker();
    void put(const Item& item);

    const TextOutputHost m_host;
    const TextOutputTiming m_timing;

    std::mutex m_mutex;
    std::deque<Item> m_queue;      // guarded by m_mutex
    bool m_worker_running = false; // guarded by m_mutex
};

} // namespace quorvel
