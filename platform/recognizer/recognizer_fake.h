// A recogniser for tests: an ideal decoder that follows a script and can be told to fail.
//
// - Speech detection by level: a sample whose magnitude is at least `speech_level` is
//   speech; feed() answers true from the first such sample of an utterance until `pause`
//   of quieter samples has followed the last one.
// - Each utterance that heard speech ends with the script's next sentence as its final
//   text (the sentences are shared by every recogniser of one engine, in the order the
//   utterances end; the empty text once they are used up). One that heard no speech ends
//   with the empty text and takes no sentence.
// - partial() is the first words of the sentence the utterance will end with: one word as
//   soon as speech is heard, one more for each `word_every` of speech after that.
// - load() fails with `load_error` when one is set, after `load_delay` either way; feed()
//   takes `decode_factor` times the duration of its samples (0: at once).
//
// Threads: every member of FakeRecognizerEngine may be called from any thread; the
// recognisers it loads follow the layer's contract (one thread at a time each).
#pragma once

#include "platform/recognizer/recognizer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

struct FakeRecognizerScript {
    std::vector<std::string> sentences;
    std::int16_t speech_level = 1000;
    std::chrono::milliseconds pause{500};
    std::chrono::milliseconds word_every{200};
    std::optional<Error> load_error;
    std::chrono::milliseconds load_delay{0};
    double decode_factor = 0;
};

class FakeRecognizerEngine : public std::enable_shared_from_this<FakeRecognizerEngine> {
public:
    static std::shared_ptr<FakeRecognizerEngine> create(FakeRecognizerScript script);

    // The model whose load() gives this engine's recognisers.
    RecognizerModel model(std::string name = "fake-model");

    // Changes what the next loads do.
    void set_load_error(std::optional<Error> error);
    void set_load_delay(std::chrono::milliseconds delay);

    // What happened so far.
    int load_calls() const;          // every call of load(), failed ones included
    int live_recognizers() const;    // loaded and not yet destroyed
    std::size_t samples_fed() const; // by every recogniser together
    int utterances_started() const;
    std::vector<std::string> finals() const; // every final text given, in order, empty ones too

private:
    explicit FakeRecognizerEngine(FakeRecognizerScript script);
    class FakeRecognizer;
    // The sentence the next utterance that heard speech ends with, and taking it.
    std::string upcoming_sentence() const;
    std::string take_sentence();

    mutable std::mutex m_mutex;
    FakeRecognizerScript m_script;     // guarded by m_mutex (its load fields change)
    std::size_t m_next_sentence = 0;   // guarded by m_mutex
    int m_load_calls = 0;              // guarded by m_mutex
    int m_live = 0;                    // guarded by m_mutex
    std::size_t m_samples_fed = 0;     // guarded by m_mutex
    int m_utterances = 0;              // guarded by m_mutex
    std::vector<std::string> m_finals; // guarded by m_mutex
};

} // namespace quorvel::platform
