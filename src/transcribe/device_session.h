// Speech recognised on this computer, in the two shapes of the service's sessions: a
// streaming session for a dictation and a whole recording for a retry.
//
// The streaming session decodes the recorder's PCM as it comes. While the key is held it
// gives the partial text as it changes (at most every interim_interval) to on_interim, and
// each sentence to on_final as soon as the recogniser hears a pause after it (about 0.5 s
// of silence), so sentences are typed while the user still speaks. A sentence of speech
// without a pause is ended after longest_sentence, so the decoder's memory stays bounded.
// Sentences are written as sentence_text.h says; every sentence but the first reaches
// on_final with one space before it, so the typed text reads as the whole text does (the
// sentences joined by one space). Silence gives the empty text, not an error.
//
// Errors: ENGLISH_ONLY_TEXT for a language the model does not serve (no audio is read);
// the model's load error (its message names what to install; the log line names the
// file); DEVICE_FAILED_TEXT when the recogniser fails mid-way (cause: the engine's);
// "Recording cancelled" once `stop` is requested: decoding ends at the next chunk and no
// callback runs after that.
//
// Threads: recognize_device_stream and transcribe_recording_device block their thread for
// the whole session (the model load included): the blocking pool or a thread of their own.
// The callbacks run on that thread, one at a time, in order. run_device_asr is the
// streaming session as a task of `runtime`: it runs recognize_device_stream on the pool
// and waits without holding a worker.
#pragma once

#include "platform/common/error.h"
#include "platform/runtime/runtime.h"
#include "src/transcribe/options.h"
#include "src/transcribe/pcm_chunk.h"
#include "src/transcribe/recognizer_cache.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace quorvel {

inline constexpr const char* DEVICE_FAILED_TEXT = "On-device recognition failed";
inline constexpr const char* RECORDING_CANCELLED_TEXT = "Recording cancelled";

struct DeviceSessionOptions {
    std::chrono::milliseconds interim_interval{100};
    std::chrono::milliseconds longest_sentence{std::chrono::seconds(30)};
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

[[nodiscard]] Result<std::string>
recognize_device_stream(RecognizerCache& cache, PcmReceiver& pcm_rx,
                        const std::optional<std::string>& language,
                        const TranscriptCallback& on_final, const TranscriptCallback& on_interim,
                        std::stop_token stop, const DeviceSessionOptions& options);

boost::asio::awaitable<Result<std::string>>
run_device_asr(platform::Runtime& runtime, std::shared_ptr<RecognizerCache> cache,
               PcmReceiver pcm_rx, std::optional<std::string> language, TranscriptCallback on_final,
               TranscriptCallback on_interim, std::stop_token stop, DeviceSessionOptions options);

// A stored recording (WAV bytes) recognised whole; the conversion's errors as they stand.
[[nodiscard]] Result<std::string>
transcribe_recording_device(std::span<const std::uint8_t> wav,
                            const std::optional<std::string>& language, RecognizerCache& cache,
                            const DeviceSessionOptions& options);

} // namespace quorvel
