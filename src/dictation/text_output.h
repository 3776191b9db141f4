// The text output's ordered queue: TextOutput is the one output queue of the process.
// Every sentence and every fallback text goes through it, one at a time, in the order it
// was handed over. Each still waits 200 ms from its arrival (and 350 ms after its clipboard
// write), but a sentence never overtakes an earlier one and the clipboard never changes
// between one text's write and its own paste. The texts go out through keystrokes.h.
//
// Threads: enqueue returns at once; the queue's work runs on a detached worker thread that
// ends when the queue is empty.
#pragma once

#include "src/dictation/keystrokes.h"

#include <chrono>
#include <condition_variable>
#include <deque>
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

} // namespace quorvel
