// Speech recognised on this computer: a decoder that turns 16 kHz mono PCM into text,
// giving partial text while it listens, telling where speech pauses, and the final text of
// each utterance.
//
// Contract for every backend:
// - A RecognizerModel names one model and loads it. load() blocks while it reads the model
//   (tens of megabytes; about 0.6 s for pocketsphinx's US English): call it on the blocking
//   pool or a thread of its own, never on the GTK main thread or on a key reaction. It may
//   be called from several threads at once; every call gives a Recognizer of its own, which
//   holds its own copy of the model (about 100 MB for pocketsphinx) until it is destroyed.
// - A Recognizer is one decoder and is not thread-safe: one thread at a time calls it (a
//   session owns it while it decodes and may hand it on to a later session afterwards). It
//   keeps no pointer to the caller's buffers. Destroying one blocks too (pocketsphinx:
//   about 50 ms to free its model and give the memory back to the system).
// - A Recognizer adapts to the audio it has decoded (pocketsphinx keeps the microphone's
//   mean spectrum from one utterance to the next), so one handed on recognises better than
//   a new one, and the same recording may come out in other words from each.
// - The cycle of an utterance: start_utterance(), then feed() any number of times, then
//   end_utterance(), which gives the utterance's final text. A new utterance may start
//   right after. Destroying a Recognizer in the middle of an utterance is allowed and
//   drops it.
// - feed() decodes the samples (any length, 16-bit signed, 16000 Hz, one channel) on the
//   calling thread, at the engine's pace (pocketsphinx: 0.3 to 0.5 of real time on one
//   core), and answers whether speech is heard at the end of them: true from the first
//   speech of the utterance until about 0.5 s of silence follows it, false before it and
//   after that pause. A session ends its sentence when the answer goes back to false.
// - partial() is the best text of the current utterance so far (empty when none), cheap
//   enough to ask ten times a second (pocketsphinx: under 10 microseconds).
// - Texts are words as the model writes them (lower case for the English models), one
//   space between two words, no filler words, noise marks or pronunciation variants; the
//   empty text when nothing was recognised.
// - Errors: message is the text for the user (it names what to install or do), cause the
//   detail for the log (the file that is missing, the engine's own words).
// - The engine's own log never reaches standard error: a backend sends it to the program's
//   log at debug level, or drops it.
#pragma once

#include "platform/common/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace quorvel::platform {

// The audio every recogniser takes.
inline constexpr std::uint32_t RECOGNIZER_SAMPLE_RATE = 16000;

class Recognizer {
public:
    virtual ~Recognizer() = default;

    [[nodiscard]] virtual Status start_utterance() = 0;
    // Decodes `samples`; whether speech is heard at their end.
    [[nodiscard]] virtual Result<bool> feed(std::span<const std::int16_t> samples) = 0;
    [[nodiscard]] virtual std::string partial() = 0;
    // Ends the utterance; its final text.
    [[nodiscard]] virtual Result<std::string> end_utterance() = 0;
};

using RecognizerLoader = std::function<Result<std::unique_ptr<Recognizer>>()>;

struct RecognizerModel {
    // The model's name: the label of the history rows recognised with it.
    std::string name;
    RecognizerLoader load;
};

// The pocketsphinx backend: Debian's US English model (package pocketsphinx-en-us).
struct PocketsphinxFiles {
    std::string acoustic_model = "/usr/share/pocketsphinx/model/en-us/en-us";
    std::string language_model = "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin";
    std::string dictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
};

// The passes of pocketsphinx's search that follow its first one. Both run over the whole
// utterance when it ends, so the longer it was the later its final text comes; the
// defaults are the set measured best for dictation (bench/recognizer).
struct PocketsphinxPasses {
    bool fwdflat = false;  // a second search over the words the first pass found
    bool bestpath = false; // the best path through the lattice of words
};

inline constexpr const char* POCKETSPHINX_EN_US_NAME = "pocketsphinx-en-us";
// The Debian package that holds the model files; a missing file's error names it.
inline constexpr const char* POCKETSPHINX_EN_US_PACKAGE = "pocketsphinx-en-us";

// load() fails with "On-device recognition needs the package pocketsphinx-en-us" when a
// model file cannot be read (the cause names the file and why), and with "On-device
// recognition could not load its model" when the engine refuses the files (the cause is
// the engine's reason). A damaged model never ends the process, but a load that the
// engine gave up half-way leaves the memory it had taken.
RecognizerModel pocketsphinx_en_us(PocketsphinxFiles files = {}, PocketsphinxPasses passes = {});

} // namespace quorvel::platform
