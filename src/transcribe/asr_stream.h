// The streaming speech-recognition session of a dictation.
//
// run_streaming_asr connects, sends StartTranscription, waits for the first reply, then
// forwards every PCM chunk as one binary frame while passing partial text to on_interim and
// each new final sentence to on_final; when the audio ends it sends StopTranscription,
// collects the last sentences until TranscriptionCompleted (bounded by the final phase)
// and returns all sentences joined and trimmed.
//
// Contract:
// - A task of `runtime` (spawned with Runtime::spawn, so on a strand). The callbacks run on
//   that task, one at a time, in order of the service's events; a slow callback delays the
//   session.
// - Errors: "Failed to connect to ASR WebSocket (streaming)", "Failed to send
//   StartTranscription (streaming)" (cause: the client's error), "ASR error on start: {}",
//   "ASR returned empty result (sent {} chunks)". Every other failure only ends its phase.
// - `pcm_rx` is owned by the session: the bridge forward_asr_pcm moves it to the blocking
//   pool after the first reply; a session that returns early drops it unread.
// - The token goes into the connection URL only.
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
run_streaming_asr(platform::Runtime& runtime, PcmReceiver pcm_rx, std::string token,
                  std::optional<std::string> language, TranscriptCallback on_final,
                  TranscriptCallback on_interim, TranscribeOptions options);

// The bridge (blocking; runs on the blocking pool): forwards every non-empty chunk from
// the recorder's channel to the session's bounded channel, waiting while that is full,
// until the recorder's channel closes or the session's end is gone.
void forward_asr_pcm(PcmReceiver pcm_rx, platform::Sender<PcmChunk> forward_tx);

} // namespace quorvel
