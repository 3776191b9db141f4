// The streaming task of one dictation (run_streaming_task): runs the speech-recognition or
// the polishing session on the run time, then hands its result to the request's on_done.
//
// Kept apart from the rest of the wiring so that the run time's and the sessions' headers
// stay out of every other file of the flow.
//
// Contract: start_streaming_task returns at once, after spawning the task; any thread. The
// returned sink is the PCM channel's only sending end: `send` never blocks (the channel is
// unbounded) and answers false once the session has gone; `close` ends the audio and must
// be called exactly once (the recorder does it when it lets go of its sender).
#pragma once

#include "src/dictation/dictation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel::platform {
class Runtime;
}

namespace quorvel {

struct TranscribeOptions;

struct PcmSink {
    std::function<bool(std::vector<std::uint8_t> chunk)> send;
    std::function<void()> close;
};

// `options` says where the sessions connect and where their trace ids come from.
PcmSink start_streaming_task(std::shared_ptr<platform::Runtime> runtime,
                             const TranscribeOptions& options, StreamingRequest request);

} // namespace quorvel
