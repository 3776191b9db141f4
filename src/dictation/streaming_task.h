// The streaming task of one dictation (run_streaming_task): runs the speech-recognition or
// the polishing session on the run time, then hands its result to the request's on_done.
//
// Kept apart from the rest of the wiring so that the run time's and the sessions' headers
// stay out of every other file of the flow.
//
// Contract: capture_for_streaming_task returns once `start_recorder` has returned; any
// thread. The sink handed to `start_recorder` is the PCM channel's only sending end:
// `send` never blocks (the channel is unbounded, so chunks sent before a session takes
// the audio wait there, in order) and answers false once the receiving end has gone;
// `close` ends the audio and must be called exactly once (the recorder does it when it
// lets go of its sender).
#pragma once

#include "src/dictation/dictation.h"
#include "src/transcribe/options.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel::platform {
class Runtime;
}

namespace quorvel {

struct PcmSink {
    std::function<bool(std::vector<std::uint8_t> chunk)> send;
    std::function<void()> close;
};

// Opens a dictation's PCM channel and hands its sending end to `start_recorder`. The
// returned StreamingTaskStart spawns run_streaming_task on the audio that waits in the channel,
// with `options` (where the sessions connect and where their trace ids come from).
StreamingTaskStart capture_for_streaming_task(std::shared_ptr<platform::Runtime> runtime,
                                              TranscribeOptions options,
                                              const std::function<void(PcmSink)>& start_recorder);

} // namespace quorvel
