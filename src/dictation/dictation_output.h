// The text output of one dictation: its final sentences and, at its end, its whole text go
// to the ordered queue (text_output.h). DictationOutput carries that dictation's
// FINAL_CLAIMED, so the next dictation's press or sentences cannot make this one's
// fallback skip or paste twice.
//
// Threads: both calls return at once; each fallback watches its flag on a detached thread
// of its own (TextOutput::start_thread).
#pragma once

#include "src/dictation/text_output.h"

#include <atomic>
#include <memory>
#include <string>

namespace quorvel {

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
