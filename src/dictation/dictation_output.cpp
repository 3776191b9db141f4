#include "src/dictation/dictation_output.h"

#include "platform/log/log.h"
#include "src/data/log_targets.h"

namespace quorvel {

// ---- one dictation --------------------------------------------------------------------

DictationOutput::DictationOutput(std::shared_ptr<TextOutput> output, bool direct_typing,
                                 std::shared_ptr<std::atomic<bool>> final_claimed)
    : m_output(std::move(output))
    , m_direct_typing(direct_typing)
    , m_final_claimed(final_claimed ? std::move(final_claimed)
                                    : std::make_shared<std::atomic<bool>>(false)) {}

std::shared_ptr<DictationOutput>
DictationOutput::create(std::shared_ptr<TextOutput> output, bool direct_typing,
                        std::shared_ptr<std::atomic<bool>> final_claimed) {
    return std::shared_ptr<DictationOutput>(
        new DictationOutput(std::move(output), direct_typing, std::move(final_claimed)));
}

void DictationOutput::instant_paste(std::string text) {
    m_output->enqueue(TextOutput::Kind::Sentence, std::move(text), m_direct_typing);
}

void DictationOutput::fallback_paste(std::string text, bool direct_typing) {
    m_output->start_thread(
        [self = shared_from_this(), text = std::move(text), direct_typing]() mutable {
            self->watch_and_claim(std::move(text), direct_typing);
        });
}

void DictationOutput::watch_and_claim(std::string text, bool direct_typing) {
    const TextOutputTiming& timing = m_output->timing();
    for (int i = 0; i < timing.fallback_checks; ++i) {
        if (m_final_claimed->load()) {
            log::info(LIB_TARGET, "Paste (official fallback) skipped: on_final already pasted");
            return;
        }
        timing.wait(timing.fallback_interval);
    }
    bool expected = false;
    if (!m_final_claimed->compare_exchange_strong(expected, true)) {
        log::info(LIB_TARGET, "Paste (official fallback) skipped: on_final claimed concurrently");
        return;
    }
    m_output->enqueue(TextOutput::Kind::Fallback, std::move(text), direct_typing);
}

} // namespace quorvel
