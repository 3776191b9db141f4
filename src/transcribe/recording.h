// Whole-recording sessions: a stored recording (WAV bytes) sent from start to end to the
// speech-recognition or the polishing service, for a retry. Nothing is shown while they
// run: no callbacks.
//
// Contract: each is one task (on a strand or a single-threaded io_context); sends and
// reads never overlap: all audio is sent, paced, before anything is read. While the
// results are read (after the first reply for speech recognition, after the commit for
// polishing) the service may be silent for at most options.recording_idle_limit, counted
// anew from every frame it sends, so a long recording that it recognises at its own pace
// is read to the end. A service silent for longer fails the session with
// recording_idle_error: a retry then keeps the row's old text rather than storing part of
// the new one.
//
// transcribe_recording_asr errors: the conversion's; "Failed to connect to ASR WebSocket",
// "Failed to send StartTranscription", "Failed to send audio chunk", "Failed to send
// StopTranscription" (each with the client's error as cause); the 30 s first-reply
// timeout text; "ASR WebSocket stream ended without any message"; "ASR WebSocket read
// error on first message: {}"; "ASR WebSocket closed immediately: {}"; "ASR error: {}";
// "WebSocket read error: {}"; recording_idle_error("ASR", ...); "ASR returned empty result".
//
// transcribe_recording_polish errors: the conversion's; "Failed to connect to Polish
// WebSocket", "Failed to send session.create", "Failed to send audio chunk", "Failed to
// send audio.commit" (with cause); recording_idle_error("Polish", ...); "Polish service
// returned no result".
#pragma once

#include "platform/common/error.h"
#include "src/transcribe/options.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvel {

// PCM is sent in pieces of this many bytes (2048 samples, 128 ms).
inline constexpr std::size_t RECORDING_CHUNK_BYTES = 4096;

// "{service} timeout: no message from server for {limit} seconds while reading the results"
std::string recording_idle_error(std::string_view service, std::chrono::milliseconds limit);

boost::asio::awaitable<Result<std::string>>
transcribe_recording_asr(std::vector<std::uint8_t> wav, std::string token,
                         std::optional<std::string> language, TranscribeOptions options);

boost::asio::awaitable<Result<std::string>>
transcribe_recording_polish(std::vector<std::uint8_t> wav, std::string token,
                            std::optional<std::string> language, TranscribeOptions options);

} // namespace quorvel
