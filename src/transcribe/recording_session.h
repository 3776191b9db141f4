// The one driver of a whole-recording session, whichever protocol it speaks.
//
// run_recording_session takes the steps that speech recognition and polishing share, once:
//  1. convert the WAV to 16 kHz PCM;
//  2. connect to the protocol's service (token and language go into the URL only);
//  3. send the start message, then pause for the protocol's start pause;
//  4. upload the PCM in pieces of RECORDING_CHUNK_BYTES, pausing after each piece (after
//     the last one too, when the protocol wants it);
//  5. send the end message;
//  6. when the protocol reads a first reply, wait for it at most
//     options.recording_first_reply_wait; it may fail the session or skip step 7;
//  7. read the results to the end, failing with recording_idle_error when the service is
//     silent for options.recording_idle_limit (counted anew from every frame);
//  8. hand back the protocol's result.
// Every failure before step 8 fails the session (recording.h lists the texts).
//
// Contract: one task (on a strand or a single-threaded io_context); every hook of the
// protocol runs on it, one at a time, in the order of the steps. The protocol keeps its
// own state (the texts it collects) and outlives the call.
#pragma once

#include "platform/common/error.h"
#include "platform/websocket/websocket.h"
#include "src/transcribe/options.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvel {

// What a protocol states once; each text is logged (or is the error) as it stands.
struct RecordingTraits {
    std::string_view service;        // "ASR" or "Polish": the PCM note and the idle error
    std::string_view connecting;     // logged before connecting
    std::string_view connect_failed; // the errors when a step's message is not sent,
    std::string_view start_failed;   // each with the client's error as cause
    std::string_view end_failed;
    std::string_view start_sent; // logged once the message is sent
    std::string_view end_sent;
    std::chrono::milliseconds TranscribeOptions::*start_pause = nullptr;
    bool pause_after_last_piece = false;
    bool reads_first_reply = false;
};

// What one whole-recording protocol gives the driver: its messages and its frame handlers.
class RecordingProtocol {
public:
    explicit RecordingProtocol(RecordingTraits traits)
        : m_traits(traits) {}
    virtual ~RecordingProtocol() = default;

    [[nodiscard]] const RecordingTraits& traits() const { return m_traits; }

    // Step 2: the service's base URL; a note on the connection made (its HTTP status).
    virtual std::string endpoint(const std::optional<std::string>& language,
                                 const TranscribeOptions& options) = 0;
    virtual void connected(unsigned status) = 0;
    // Steps 3 to 5: the messages; the audio as the protocol sends it; notes before and
    // after the upload.
    virtual std::string start_message(const TranscribeOptions& options) = 0;
    virtual void upload_starts(std::size_t pieces, std::size_t bytes) = 0;
    virtual boost::asio::awaitable<Status> send_piece(platform::ws::Sender& tx,
                                                      std::span<const std::uint8_t> piece) = 0;
    virtual void upload_done(std::size_t pieces) = 0;
    virtual std::string end_message() = 0;
    // Step 6 (only when traits.reads_first_reply): nothing when the wait ran out; true
    // when the results are read next, false when the reply is all there is.
    [[nodiscard]] virtual Result<bool>
    first_reply(const std::optional<platform::ws::ReadItem>& item) = 0;
    // Step 7: frame number `count` (from 1); true when reading goes on, false when it ends.
    [[nodiscard]] virtual Result<bool> on_frame(const platform::ws::ReadItem& item,
                                                std::uint64_t count) = 0;
    // Step 8.
    [[nodiscard]] virtual Result<std::string> result() = 0;

private:
    RecordingTraits m_traits;
};

boost::asio::awaitable<Result<std::string>>
run_recording_session(std::vector<std::uint8_t> wav, RecordingProtocol& protocol,
                      const std::string& token, const std::optional<std::string>& language,
                      const TranscribeOptions& options);

} // namespace quorvel
