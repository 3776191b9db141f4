// The result slot that joins a dictation's streaming task with its end task
// (STREAMING_RESULT together with its wake-up, STREAMING_NOTIFY).
//
// Every result is tagged with the dictation it belongs to, so that one dictation never
// takes another's result and a wake-up given for one dictation never satisfies the wait of
// another. A dictation's entry exists from its start (open) until its end task takes the
// result, or until the dictation ends without an end task (close). A result stored for a
// dictation without an entry is refused, and the caller logs the drop.
//
// Contract: every call may come from any thread. The mutex is held only to look at, store
// or take a result; wait_take() blocks on a condition variable up to its time limit.
#pragma once

#include "platform/common/error.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel {

using StreamingResult = Result<std::string>;

class DictationResultSlot {
public:
    enum class Outcome { Taken, TimedOut, Missing };
    struct Taken {
        Outcome outcome = Outcome::Missing;
        std::optional<StreamingResult> result; // set when outcome is Taken
    };

    // The dictation's own, empty slot.
    void open(uint64_t dictation);
    // Stores (replacing) the dictation's result and wakes its end task. False when the
    // dictation has no entry any more (it ended), in which case nothing is kept.
    bool store(uint64_t dictation, StreamingResult result);
    // The dictation ends without an end task. An end task already waiting keeps the entry
    // and takes whatever was stored.
    void close(uint64_t dictation);
    // Takes the dictation's result, waiting up to `limit` for one; the entry is removed in
    // every outcome. Missing: the dictation has no entry (it was never opened or was closed).
    Taken wait_take(uint64_t dictation, std::chrono::steady_clock::duration limit);

private:
    struct Entry {
        std::optional<StreamingResult> result;
        bool waiting = false;
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint64_t, Entry> m_entries; // guarded by m_mutex
};

} // namespace quorvel
