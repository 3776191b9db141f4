#include "src/dictation/streaming_task.h"

#include "platform/runtime/runtime.h"
#include "src/transcribe/asr_stream.h"
#include "src/transcribe/device_session.h"
#include "src/transcribe/options.h"
#include "src/transcribe/pcm_chunk.h"
#include "src/transcribe/polish_stream.h"

#include <boost/asio/awaitable.hpp>

namespace quorvel {

namespace {

boost::asio::awaitable<void> run_streaming_task(StreamingSessions sessions, PcmReceiver pcm_rx,
                                                StreamingRequest request) {
    // One named step per session kind: GCC 12 destroys the temporaries of a co_await inside
    // a conditional expression twice, so neither the options nor the call are temporaries.
    Result<std::string> result = fail("no session ran");
    platform::Runtime& runtime = *sessions.runtime;
    if (request.choice.site == RecognitionSite::Device) {
        // Nothing is polished here: what is recognised is the text.
        result = co_await run_device_asr(runtime, sessions.device, std::move(pcm_rx),
                                         request.language, request.on_final, request.on_interim,
                                         request.cancelled, sessions.device_options);
    } else if (request.polish_mode) {
        result = co_await run_streaming_polish(runtime, std::move(pcm_rx), request.choice.token,
                                               request.language, request.on_final,
                                               request.on_interim, std::move(sessions.service));
    } else {
        result = co_await run_streaming_asr(runtime, std::move(pcm_rx), request.choice.token,
                                            request.language, request.on_final, request.on_interim,
                                            std::move(sessions.service));
    }
    // The session is over: its callbacks (and what they hold) go before the result is told.
    request.on_final = nullptr;
    request.on_interim = nullptr;
    request.on_done(std::move(result));
}

} // namespace

StreamingTaskStart
capture_for_streaming_task(StreamingSessions sessions,
                           const std::function<void(PcmSender)>& start_recorder) {
    auto [pcm_tx, pcm_rx] = make_pcm_channel();
    start_recorder(PcmSender(std::move(pcm_tx)));
    auto waiting = std::make_shared<PcmReceiver>(std::move(pcm_rx));
    return [sessions = std::move(sessions), waiting](StreamingRequest request) {
        auto runtime = sessions.runtime;
        runtime->spawn(run_streaming_task(sessions, std::move(*waiting), std::move(request)));
    };
}

} // namespace quorvel
