#include "src/dictation/text_output.h"

#include "platform/log/log.h"
#include "src/data/detached_thread.h"
#include "src/data/log_targets.h"

namespace quorvel {

// ---- ordered queue ------------------------------------------------------------------

TextOutput::TextOutput(TextOutputHost host, TextOutputTiming timing)
    : m_host(std::move(host))
    , m_timing(std::move(timing)) {}

std::shared_ptr<TextOutput> TextOutput::create(TextOutputHost host, TextOutputTiming timing) {
    return std::shared_ptr<TextOutput>(new TextOutput(std::move(host), std::move(timing)));
}

void TextOutput::enqueue(Kind kind, std::string text, bool direct_typing) {
    const auto ready_at = std::chrono::steady_clock::now() + m_timing.sentence_delay;
    bool start = false;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Item{kind, std::move(text), direct_typing, ready_at});
        start = !m_worker_running;
        m_worker_running = true;
    }
    if (start) {
        start_thread([self = shared_from_this()] { self->run_worker(); });
    }
}

void TextOutput::start_thread(std::function<void()> body) const {
    if (m_host.spawn_thread) {
        m_host.spawn_thread(std::move(body));
    } else {
        spawn_detached("Failed to spawn paste thread", std::move(body));
    }
}

void TextOutput::run_worker() {
    for (;;) {
        Item item;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty()) {
                m_worker_running = false;
                return;
            }
            item = std::move(m_queue.front());
            m_queue.pop_front();
        }
        const auto now = std::chrono::steady_clock::now();
        if (item.ready_at > now) {
            m_timing.wait(std::chrono::ceil<std::chrono::milliseconds>(item.ready_at - now));
        }
        put(item);
    }
}

namespace {

// The words of the two paste threads' lines: [sentence or fallback][typing or paste].
constexpr const char* OUTPUT_NAMES[2][2] = {
    {"Direct typing", "Instant paste"},
    {"Direct typing (fallback)", "Paste (official fallback)"},
};

// One line for the outcome; a skip was logged by the output itself.
void log_outcome(const char* name, const Result<Delivery>& outcome, const std::string& text) {
    if (!outcome) {
        log::error(LIB_TARGET, "{} failed: {}", name, outcome.error().text());
    } else if (*outcome == Delivery::Delivered) {
        log::info(LIB_TARGET, "{} done: {}", name, text);
    }
}

} // namespace

void TextOutput::put(const Item& item) {
    const bool sentence = item.kind == Kind::Sentence;
    const char* name = OUTPUT_NAMES[sentence ? 0 : 1][item.direct_typing ? 0 : 1];
    if (item.direct_typing) {
        log_outcome(name, type_text(m_host, item.text, m_timing), item.text);
    } else {
        if (m_host.write_clipboard) {
            m_host.write_clipboard(item.text);
        }
        m_timing.wait(m_timing.clipboard_wait);
        log_outcome(name, simulate_paste(m_host, item.text, m_timing), item.text);
    }
    if (sentence && m_host.reraise_overlay) {
        m_host.reraise_overlay();
    }
}

} // namespace quorvel
