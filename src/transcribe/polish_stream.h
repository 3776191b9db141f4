// The streaming polishing session of a dictation in polish mode.
//
// run_streaming_polish connects, sends "session.create", waits for the first reply, then
// sends every PCM chunk as base64 inside "audio.append" while passing partial text to
// on_interim and the best final text known so far to on_final; when the audio ends it
// sends what is still queued, "audio.commit", collects results until a completion message
// (bounded by the final phase) and returns the polished text, else the recognised text,
// else the service's unpolished text, trimmed.
//
// Contract: as run_streaming_asr (a task on a strand; callbacks on it, one at a time).
// Errors: "Failed to connect to Polish WebSocket" and "Failed to send session.create"
// (cause: the client's error), "Polish streaming service returned no result (sent {} audio
// chunks)". Every other failure only ends its phase.
#pragma once

#include "platform/common/error.h"
#include "platform/runtime/runtime.h"
#include "src/transcribe/options.h"
#include "src/transcribe/pcm_chunk.h"

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace quorvel {

boost::asio::awaitable<Result<std::string>>
run_streaming_polish(platform::Runtime& runtime, PcmReceiver pcm_rx, std::string token,
                     std::optional<std::string> language, TranscriptCallback on_final,
                     TranscriptCallback on_interim, TranscribeOptions options);

// The bridge (blocking; runs on the blocking pool): base64-encodes every non-empty chunk
// and forwards the text to the session's bounded channel, waiting while that is full.
void forward_polish_pcm(PcmReceiver pcm_rx, platform::Sender<std::string> forward_tx);

} // namespace quorvel
