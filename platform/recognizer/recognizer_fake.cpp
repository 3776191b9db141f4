#include "platform/recognizer/recognizer_fake.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace quorvel::platform {

namespace {

std::vector<std::string> words_of(const std::string& sentence) {
    std::vector<std::string> words;
    std::istringstream in(sentence);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

std::string first_words(const std::string& sentence, std::size_t count) {
    std::string text;
    const std::vector<std::string> words = words_of(sentence);
    for (std::size_t i = 0; i < words.size() && i < count; ++i) {
        text += (i == 0 ? "" : " ") + words[i];
    }
    return text;
}

std::size_t samples_in(std::chrono::milliseconds duration) {
    return static_cast<std::size_t>(duration.count()) * RECOGNIZER_SAMPLE_RATE / 1000;
}

} // namespace

class FakeRecognizerEngine::FakeRecognizer final : public Recognizer {
public:
    explicit FakeRecognizer(std::shared_ptr<FakeRecognizerEngine> engine)
        : m_engine(std::move(engine)) {}
    ~FakeRecognizer() override {
        std::lock_guard lock(m_engine->m_mutex);
        --m_engine->m_live;
    }

    Status start_utterance() override {
        m_speech_samples = 0;
        m_quiet_samples = 0;
        m_heard = false;
        std::lock_guard lock(m_engine->m_mutex);
        ++m_engine->m_utterances;
        return {};
    }

    Result<bool> feed(std::span<const std::int16_t> samples) override {
        double factor = 0;
        {
            std::lock_guard lock(m_engine->m_mutex);
            m_engine->m_samples_fed += samples.size();
            factor = m_engine->m_script.decode_factor;
        }
        const std::int16_t level = m_engine->m_script.speech_level;
        for (const std::int16_t sample : samples) {
            if (std::abs(static_cast<int>(sample)) >= level) {
                m_heard = true;
                m_quiet_samples = 0;
                ++m_speech_samples;
            } else if (m_heard) {
                ++m_quiet_samples;
            }
        }
        if (factor > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(
                factor * static_cast<double>(samples.size()) / RECOGNIZER_SAMPLE_RATE));
        }
        return m_heard && m_quiet_samples < samples_in(m_engine->m_script.pause);
    }

    std::string partial() override {
        if (!m_heard) {
            return {};
        }
        const std::size_t per_word =
            std::max<std::size_t>(1, samples_in(m_engine->m_script.word_every));
        return first_words(m_engine->upcoming_sentence(), 1 + m_speech_samples / per_word);
    }

    Result<std::string> end_utterance() override {
        std::string text = m_heard ? m_engine->take_sentence() : std::string();
        std::lock_guard lock(m_engine->m_mutex);
        m_engine->m_finals.push_back(text);
        m_heard = false;
        return text;
    }

private:
    const std::shared_ptr<FakeRecognizerEngine> m_engine;
    std::size_t m_speech_samples = 0;
    std::size_t m_quiet_samples = 0;
    bool m_heard = false;
};

std::shared_ptr<FakeRecognizerEngine> FakeRecognizerEngine::create(FakeRecognizerScript script) {
    return std::shared_ptr<FakeRecognizerEngine>(new FakeRecognizerEngine(std::move(script)));
}

FakeRecognizerEngine::FakeRecognizerEngine(FakeRecognizerScript script)
    : m_script(std::move(script)) {}

RecognizerModel FakeRecognizerEngine::model(std::string name) {
    auto self = shared_from_this();
    return RecognizerModel{std::move(name), [self]() -> Result<std::unique_ptr<Recognizer>> {
                               std::optional<Error> error;
                               std::chrono::milliseconds delay{0};
                               {
                                   std::lock_guard lock(self->m_mutex);
                                   ++self->m_load_calls;
                                   error = self->m_script.load_error;
                                   delay = self->m_script.load_delay;
                               }
                               std::this_thread::sleep_for(delay);
                               if (error) {
                                   return std::unexpected(*error);
                               }
                               std::lock_guard lock(self->m_mutex);
                               ++self->m_live;
                               return std::make_unique<FakeRecognizer>(self);
                           }};
}

std::string FakeRecognizerEngine::upcoming_sentence() const {
    std::lock_guard lock(m_mutex);
    return m_next_sentence < m_script.sentences.size() ? m_script.sentences[m_next_sentence]
                                                       : std::string();
}

std::string FakeRecognizerEngine::take_sentence() {
    std::lock_guard lock(m_mutex);
    return m_next_sentence < m_script.sentences.size() ? m_script.sentences[m_next_sentence++]
                                                       : std::string();
}

void FakeRecognizerEngine::set_load_error(std::optional<Error> error) {
    std::lock_guard lock(m_mutex);
    m_script.load_error = std::move(error);
}

void FakeRecognizerEngine::set_load_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_script.load_delay = delay;
}

int FakeRecognizerEngine::load_calls() const {
    std::lock_guard lock(m_mutex);
    return m_load_calls;
}

int FakeRecognizerEngine::live_recognizers() const {
    std::lock_guard lock(m_mutex);
    return m_live;
}

std::size_t FakeRecognizerEngine::samples_fed() const {
    std::lock_guard lock(m_mutex);
    return m_samples_fed;
}

int FakeRecognizerEngine::utterances_started() const {
    std::lock_guard lock(m_mutex);
    return m_utterances;
}

std::vector<std::string> FakeRecognizerEngine::finals() const {
    std::lock_guard lock(m_mutex);
    return m_finals;
}

} // namespace quorvel::platform
