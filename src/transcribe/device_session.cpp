#include "src/transcribe/device_session.h"

#include "platform/log/log.h"
#include "platform/runtime/run_blocking.h"
#include "src/data/log_targets.h"
#include "src/transcribe/recognition_choice.h"
#include "src/transcribe/sentence_text.h"
#include "src/transcribe/wav.h"

#include <utility>
#include <vector>

namespace quorvel {

namespace {

constexpr auto T = TRANSCRIBE_TARGET;
// A stored recording goes to the recogniser in pieces of this many samples (128 ms).
constexpr std::size_t RECORDING_PIECE_SAMPLES = 2048;

std::vector<std::int16_t> samples_of(std::span<const std::uint8_t> pcm) {
    std::vector<std::int16_t> samples(pcm.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    }
    return samples;
}

[[nodiscard]] std::unexpected<Error> recognizer_failed(const Error& error) {
    log::error(T, "On-device recognition failed: {}", error.text());
    return fail(DEVICE_FAILED_TEXT, error.text());
}

// One session's decoding: cuts the audio into sentences at the recogniser's pauses.
class SentenceDecoder {
public:
    SentenceDecoder(platform::Recognizer& recognizer, const TranscriptCallback& on_final,
                    const TranscriptCallback& on_interim, std::stop_token stop,
                    const DeviceSessionOptions& options)
        : m_recognizer(recognizer)
        , m_on_final(on_final)
        , m_on_interim(on_interim)
        , m_stop(std::move(stop))
        , m_options(options)
        , m_longest(static_cast<std::size_t>(options.longest_sentence.count()) *
                    platform::RECOGNIZER_SAMPLE_RATE / 1000) {}

    [[nodiscard]] Status begin() { return start_sentence(); }

    Status feed(std::span<const std::int16_t> samples) {
        auto in_speech = m_recognizer.feed(samples);
        if (!in_speech) {
            return std::unexpected(in_speech.error());
        }
        if (*in_speech) {
            m_heard = true;
        }
        if (m_heard) {
            m_sentence_samples += samples.size();
        }
        if ((m_heard && !*in_speech) || m_sentence_samples >= m_longest) {
            if (Status ended = end_sentence(); !ended) {
                return ended;
            }
            return start_sentence();
        }
        report_partial();
        return {};
    }

    // The last sentence, cut at the end of the audio; then the whole text.
    [[nodiscard]] Result<std::string> finish() {
        if (Status ended = end_sentence(); !ended) {
            return std::unexpected(ended.error());
        }
        return joined_sentences(m_sentences);
    }

private:
    [[nodiscard]] Status start_sentence() {
        m_heard = false;
        m_sentence_samples = 0;
        m_partial.clear();
        return m_recognizer.start_utterance();
    }

    [[nodiscard]] Status end_sentence() {
        auto words = m_recognizer.end_utterance();
        if (!words) {
            return std::unexpected(words.error());
        }
        std::string sentence = written_sentence(*words);
        if (sentence.empty()) {
            return {};
        }
        log::info(T, "On-device sentence: {}", sentence);
        const bool first = m_sentences.empty();
        m_sentences.push_back(sentence);
        if (m_on_final && !m_stop.stop_requested()) {
            m_on_final(first ? std::move(sentence) : " " + sentence);
        }
        return {};
    }

    void report_partial() {
        if (!m_on_interim || !m_heard || m_stop.stop_requested()) {
            return;
        }
        const auto now = m_options.now();
        if (m_last_interim && now - *m_last_interim < m_options.interim_interval) {
            return;
        }
        std::string partial = written_partial(m_recognizer.partial());
        if (partial.empty() || partial == m_partial) {
            return;
        }
        m_last_interim = now;
        m_partial = partial;
        m_on_interim(std::move(partial));
    }

    platform::Recognizer& m_recognizer;
    const TranscriptCallback& m_on_final;
    const TranscriptCallback& m_on_interim;
    const std::stop_token m_stop;
    const DeviceSessionOptions& m_options;
    const std::size_t m_longest;
    std::vector<std::string> m_sentences;
    bool m_heard = false;
    std::size_t m_sentence_samples = 0;
    std::string m_partial;
    std::optional<std::chrono::steady_clock::time_point> m_last_interim;
};

// The model for one session, or the error of its load.
[[nodiscard]] Result<RecognizerCache::Lease> take_recognizer(RecognizerCache& cache) {
    auto lease = cache.acquire();
    if (!lease) {
        log::error(T, "On-device model could not be loaded: {}", lease.error().text());
        return std::unexpected(Error(lease.error().message));
    }
    return lease;
}

} // namespace

Result<std::string> recognize_device_stream(RecognizerCache& cache, PcmReceiver& pcm_rx,
                                            const std::optional<std::string>& language,
                                            const TranscriptCallback& on_final,
                                            const TranscriptCallback& on_interim,
                                            std::stop_token stop,
                                            const DeviceSessionOptions& options) {
    if (!device_serves_language(language)) {
        return fail(ENGLISH_ONLY_TEXT);
    }
    log::info(T, "Recognising on this computer with {}", cache.model_name());
    // The recorder's chunks wait in its channel while the model loads: nothing is lost.
    auto recognizer = take_recognizer(cache);
    if (!recognizer) {
        return std::unexpected(recognizer.error());
    }
    SentenceDecoder decoder(**recognizer, on_final, on_interim, stop, options);
    if (Status begun = decoder.begin(); !begun) {
        return recognizer_failed(begun.error());
    }
    std::uint64_t chunks = 0;
    while (auto chunk = pcm_rx.receive_blocking()) {
        if (stop.stop_requested()) {
            break;
        }
        ++chunks;
        if (Status fed = decoder.feed(samples_of(*chunk)); !fed) {
            return recognizer_failed(fed.error());
        }
    }
    if (stop.stop_requested()) {
        log::info(T, "On-device recognition cancelled");
        return fail(RECORDING_CANCELLED_TEXT);
    }
    auto text = decoder.finish();
    if (!text) {
        return recognizer_failed(text.error());
    }
    log::info(T, "On-device recognition ended ({} chunks)", chunks);
    return text;
}

boost::asio::awaitable<Result<std::string>>
run_device_asr(platform::Runtime& runtime, std::shared_ptr<RecognizerCache> cache,
               PcmReceiver pcm_rx, std::optional<std::string> language, TranscriptCallback on_final,
               TranscriptCallback on_interim, std::stop_token stop, DeviceSessionOptions options) {
    return platform::run_blocking<Result<std::string>>(
        runtime, [cache = std::move(cache), pcm = std::move(pcm_rx), language = std::move(language),
                  on_final = std::move(on_final), on_interim = std::move(on_interim),
                  stop = std::move(stop), options = std::move(options)]() mutable {
            return recognize_device_stream(*cache, pcm, language, on_final, on_interim, stop,
                                           options);
        });
}

Result<std::string> transcribe_recording_device(std::span<const std::uint8_t> wav,
                                                const std::optional<std::string>& language,
                                                RecognizerCache& cache,
                                                const DeviceSessionOptions& options) {
    if (!device_serves_language(language)) {
        return fail(ENGLISH_ONLY_TEXT);
    }
    auto pcm = wav_to_pcm_16k(wav);
    if (!pcm) {
        return std::unexpected(pcm.error());
    }
    log::info(T, "PCM data ready for on-device recognition: {} bytes (16kHz)", pcm->size());
    auto recognizer = take_recognizer(cache);
    if (!recognizer) {
        return std::unexpected(recognizer.error());
    }
    const std::vector<std::int16_t> samples = samples_of(*pcm);
    const TranscriptCallback none;
    SentenceDecoder decoder(**recognizer, none, none, {}, options);
    if (Status begun = decoder.begin(); !begun) {
        return recognizer_failed(begun.error());
    }
    for (std::size_t at = 0; at < samples.size(); at += RECORDING_PIECE_SAMPLES) {
        const std::size_t count = std::min(RECORDING_PIECE_SAMPLES, samples.size() - at);
        if (Status fed = decoder.feed({samples.data() + at, count}); !fed) {
            return recognizer_failed(fed.error());
        }
    }
    auto text = decoder.finish();
    if (!text) {
        return recognizer_failed(text.error());
    }
    return text;
}

} // namespace quorvel
