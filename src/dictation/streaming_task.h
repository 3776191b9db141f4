// The streaming task of one dictation (run_streaming_task): runs the session the request
// chose (the service's speech-recognition or polishing session, or recognition on this
// computer) on the run time, then hands its result to the request's on_done.
//
// Kept apart from the rest of the wiring so that the run time and the sessions' headers
// stay out of every other file of the flow (the PCM channel's own header is light).
//
// Contract: capture_for_streaming_task returns once `start_recorder` has returned; any
// thread. The PcmSender handed to `start_recorder` is the PCM channel's only sending end:
// chunks sent before a session takes the audio wait in the channel, in order, and the
// recorder's letting go of the sender ends the audio.
#pragma once

#include "src/dictation/dictation.h"
#include "src/transcribe/device_session.h"
#include "src/transcribe/options.h"
#include "src/transcribe/pcm_chunk.h"
#include "src/transcribe/recognizer_cache.h"

#include <functional>
#include <memory>

namespace quorvel {

// What the sessions of every dictation run on.
struct StreamingSessions {
    std::shared_ptr<platform::Runtime> runtime;
    // Where the service's sessions connect and where their trace ids come from.
    TranscribeOptions service;
    // The model of this computer, and the on-device session's pacing.
    std::shared_ptr<RecognizerCache> device;
    DeviceSessionOptions device_options;
};

// Opens a dictation's PCM channel and hands its sending end to `start_recorder`. The
// returned StreamingTaskStart spawns run_streaming_task on the audio that waits in the
// channel.
StreamingTaskStart capture_for_streaming_task(StreamingSessions sessions,
                                              const std::function<void(PcmSender)>& start_recorder);

} // namespace quorvel
