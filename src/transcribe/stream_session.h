// The one driver of a streaming session, whichever protocol it speaks.
//
// run_stream_session takes the steps that speech recognition and polishing share, once:
//  1. connect to the protocol's service (token and language go into the URL only);
//  2. send the start message;
//  3. wait at most options.first_reply_wait for the first reply, which may fail the session;
//  4. move the recorder's channel to the protocol's bridge on the blocking pool, then send
//     each chunk it forwards while reading the service's frames (select.h says which goes
//     first), until the audio ends, a send fails or the frame handler ends streaming;
//  5. send the chunks still queued (when the protocol wants them), then the end message;
//  6. read the final phase until the frame handler ends it or options.final_phase is over;
//  7. hand back the protocol's result.
// A failure of steps 1 to 3 ends the session with the protocol's error; any later failure
// only ends its own step.
//
// Contract: a task of `runtime` (spawned with Runtime::spawn, so on a strand). Every hook
// of the protocol runs on that task, one at a time, in the order of the steps; only the
// bridge runs elsewhere (the blocking pool), and it is a plain function that never sees
// the protocol object. The protocol keeps its own state (what it collects, its callbacks) and
// outlives the call; a session that ends before step 4 drops `pcm_rx` unread.
#pragma once

#include "platform/common/error.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/runtime.h"
#include "platform/websocket/websocket.h"
#include "src/transcribe/options.h"
#include "src/transcribe/pcm_chunk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace quorvel {

// What a protocol states once; each text is logged (or is the error) as it stands.
template <typename Chunk> struct StreamTraits {
    // Runs on the blocking pool: forwards the recorder's chunks as this protocol's `Chunk`
    // (PCM bytes, or their base64 text) until either channel closes.
    using Bridge = void (*)(PcmReceiver, platform::Sender<Chunk>);

    std::string_view connecting;     // logged before connecting
    std::string_view start_failed;   // the error when the start message is not sent
    std::string_view start_sent;     // logged once it is
    std::string_view final_deadline; // logged when the final phase ran out
    std::string_view final_silence;  // logged when the service was silent until then
    Bridge bridge = nullptr;
    bool drains_queue = false; // send the chunks still queued before the end message
};

// What one streaming protocol gives the driver: its messages and its frame handlers.
template <typename Chunk> class StreamProtocol {
public:
    explicit StreamProtocol(StreamTraits<Chunk> traits)
        : m_traits(traits) {}
    virtual ~StreamProtocol() = default;

    [[nodiscard]] const StreamTraits<Chunk>& traits() const { return m_traits; }

    // Step 1: the service's base URL; the session's error when it cannot be reached.
    virtual std::string endpoint(const std::optional<std::string>& language,
                                 const TranscribeOptions& options) = 0;
    virtual Error connect_failed(const Error& cause) = 0;
    // Steps 2 and 3: the start message; the first reply (nothing when the wait ran out),
    // which fails the session by giving an error.
    virtual std::string start_message(const TranscribeOptions& options) = 0;
    virtual std::optional<Error> first_reply(const std::optional<platform::ws::ReadItem>& item) = 0;
    // Step 4: one chunk as the protocol's audio message; a chunk that was not sent (while
    // streaming, which then ends, or while draining the queue); the end of the audio; one
    // service frame, false when streaming ends.
    virtual boost::asio::awaitable<Status> send_chunk(platform::ws::Sender& tx,
                                                      const Chunk& chunk) = 0;
    virtual void chunk_failed(const Error& error, bool draining) = 0;
    virtual void audio_ended(std::uint64_t chunks_sent) = 0;
    virtual bool stream_frame(const platform::ws::ReadItem& item) = 0;
    // Step 5: the end message, and how its sending went.
    virtual std::string end_message(std::uint64_t chunks_sent) = 0;
    virtual void end_sent(const Status& sent) = 0;
    // Step 6: one frame of the final phase, false when it ends.
    virtual bool final_frame(const platform::ws::ReadItem& item) = 0;
    // Step 7.
    [[nodiscard]] virtual Result<std::string> result(std::uint64_t chunks_sent) = 0;

private:
    StreamTraits<Chunk> m_traits;
};

template <typename Chunk>
boost::asio::awaitable<Result<std::string>>
run_stream_session(platform::Runtime& runtime, PcmReceiver pcm_rx, StreamProtocol<Chunk>& protocol,
                   const std::string& token, const std::optional<std::string>& language,
                   const TranscribeOptions& options);

// The two kinds of chunk there are, built once in stream_session.cpp.
extern template boost::asio::awaitable<Result<std::string>>
run_stream_session<PcmChunk>(platform::Runtime&, PcmReceiver, StreamProtocol<PcmChunk>&,
                             const std::string&, const std::optional<std::string>&,
                             const TranscribeOptions&);
extern template boost::asio::awaitable<Result<std::string>>
run_stream_session<std::string>(platform::Runtime&, PcmReceiver, StreamProtocol<std::string>&,
                                const std::string&, const std::optional<std::string>&,
                                const TranscribeOptions&);

} // namespace quorvel
