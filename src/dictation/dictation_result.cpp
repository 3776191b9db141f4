#include "src/dictation/dictation_result.h"

namespace quorvel {

void DictationResultSlot::open(uint64_t dictation) {
    std::lock_guard lock(m_mutex);
    m_entries[dictation] = Entry{};
}

bool DictationResultSlot::store(uint64_t dictation, StreamingResult result) {
    {
        std::lock_guard lock(m_mutex);
        auto found = m_entries.find(dictation);
        if (found == m_entries.end()) {
            return false;
        }
        found->second.result = std::move(result);
    }
    m_changed.notify_all();
    return true;
}

void DictationResultSlot::close(uint64_t dictation) {
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(dictation);
    if (found != m_entries.end() && !found->second.waiting) {
        m_entries.erase(found);
    }
}

DictationResultSlot::Taken
DictationResultSlot::wait_take(uint64_t dictation, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(m_mutex);
    auto found = m_entries.find(dictation);
    if (found == m_entries.end()) {
        return {Outcome::Missing, std::nullopt};
    }
    found->second.waiting = true;
    const bool ready = m_changed.wait_until(
        lock, deadline, [&] { return m_entries.at(dictation).result.has_value(); });
    Taken taken;
    if (ready) {
        taken = {Outcome::Taken, std::move(m_entries.at(dictation).result)};
    } else {
        taken = {Outcome::TimedOut, std::nullopt};
    }
    m_entries.erase(dictation);
    return taken;
}

} // namespace quorvel
