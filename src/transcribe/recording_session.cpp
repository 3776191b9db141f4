#include "src/transcribe/recording_session.h"

#include "platform/log/log.h"
#include "platform/runtime/runtime.h"
#include "src/transcribe/connect.h"
#include "src/transcribe/recording.h"
#include "src/transcribe/wav.h"

#include <algorithm>
#include <utility>

namespace quorvel {

namespace {

namespace ws = platform::ws;
constexpr auto T = TRANSCRIBE_TARGET;

// Sends one of the protocol's messages; a failure is the session's, with the client's error.
boost::asio::awaitable<Status> send_message(ws::Sender& tx, std::string message,
                                            std::string_view failure) {
    if (auto sent = co_await tx.send_text(std::move(message)); !sent) {
        co_return fail(std::string(failure), sent.error().text());
    }
    co_return Status{};
}

// Steps 2 and 3: the connection of a started session, or the session's error.
boost::asio::awaitable<Result<ws::Connection>>
open_session(RecordingProtocol& protocol, const std::string& token,
             const std::optional<std::string>& language, const TranscribeOptions& options) {
    log::info(T, "{}", protocol.traits().connecting);
    auto connection =
        co_await connect_to_service(protocol.endpoint(language, options), token, language, options);
    if (!connection) {
        co_return fail(std::string(protocol.traits().connect_failed), connection.error().text());
    }
    protocol.connected(connection->status);
    auto started = co_await send_message(connection->sender, protocol.start_message(options),
                                         protocol.traits().start_failed);
    if (!started) {
        co_return std::unexpected(std::move(started.error()));
    }
    log::info(T, "{}", protocol.traits().start_sent);
    co_await platform::sleep_for(options.*protocol.traits().start_pause);
    co_return std::move(connection);
}

// Step 4: the pieces leave at the pace a live microphone would give them.
boost::asio::awaitable<Status> upload(ws::Sender& tx, std::span<const std::uint8_t> audio,
                                      RecordingProtocol& protocol,
                                      const TranscribeOptions& options) {
    const std::size_t pieces = (audio.size() + RECORDING_CHUNK_BYTES - 1) / RECORDING_CHUNK_BYTES;
    protocol.upload_starts(pieces, audio.size());
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t offset = i * RECORDING_CHUNK_BYTES;
        const auto piece =
            audio.subspan(offset, std::min(RECORDING_CHUNK_BYTES, audio.size() - offset));
        if (auto sent = co_await protocol.send_piece(tx, piece); !sent) {
            co_return fail("Failed to send audio chunk", sent.error().text());
        }
        if (i + 1 < pieces || protocol.traits().pause_after_last_piece) {
            co_await platform::sleep_for(options.recording_chunk_pause);
        }
    }
    protocol.upload_done(pieces);
    co_return Status{};
}

// Step 6: true when the results are read next.
boost::asio::awaitable<Result<bool>> read_first_reply(ws::Receiver& rx, RecordingProtocol& protocol,
                                                      const TranscribeOptions& options) {
    if (!protocol.traits().reads_first_reply) {
        co_return true;
    }
    auto first = co_await rx.next_for(options.recording_first_reply_wait);
    co_return protocol.first_reply(first);
}

// Step 7: the idle limit starts anew with every frame, so a long recording is read to its
// end however long the service takes over all of it.
boost::asio::awaitable<Status> read_results(ws::Receiver& rx, RecordingProtocol& protocol,
                                            std::chrono::milliseconds idle_limit) {
    for (std::uint64_t count = 1;; ++count) {
        auto item = co_await rx.next_for(idle_limit);
        if (!item) {
            co_return fail(recording_idle_error(protocol.traits().service, idle_limit));
        }
        auto going_on = protocol.on_frame(*item, count);
        if (!going_on) {
            co_return std::unexpected(std::move(going_on.error()));
        }
        if (!*going_on) {
            co_return Status{};
        }
    }
}

// Steps 4 to 7 on an open session.
boost::asio::awaitable<Status> exchange(ws::Connection& connection,
                                        std::span<const std::uint8_t> audio,
                                        RecordingProtocol& protocol,
                                        const TranscribeOptions& options) {
    if (auto sent = co_await upload(connection.sender, audio, protocol, options); !sent) {
        co_return sent;
    }
    if (auto sent = co_await send_message(connection.sender, protocol.end_message(),
                                          protocol.traits().end_failed);
        !sent) {
        co_return sent;
    }
    log::info(T, "{}", protocol.traits().end_sent);
    auto reading = co_await read_first_reply(connection.receiver, protocol, options);
    if (!reading) {
        co_return std::unexpected(std::move(reading.error()));
    }
    if (!*reading) {
        co_return Status{};
    }
    co_return co_await read_results(connection.receiver, protocol, options.recording_idle_limit);
}

} // namespace

std::string recording_idle_error(std::string_view service, std::chrono::milliseconds limit) {
    return fmt::format("{} timeout: no message from server for {:g} seconds while reading the "
                       "results",
                       service, std::chrono::duration<double>(limit).count());
}

boost::asio::awaitable<Result<std::string>>
run_recording_session(std::vector<std::uint8_t> wav, RecordingProtocol& protocol,
                      const std::string& token, const std::optional<std::string>& language,
                      const TranscribeOptions& options) {
    auto pcm = wav_to_pcm_16k(wav);
    if (!pcm) {
        co_return std::unexpected(pcm.error());
    }
    log::info(T, "PCM data ready for {}: {} bytes (16kHz)", protocol.traits().service, pcm->size());

    auto connection = co_await open_session(protocol, token, language, options);
    if (!connection) {
        co_return std::unexpected(std::move(connection.error()));
    }
    if (auto done = co_await exchange(*connection, *pcm, protocol, options); !done) {
        co_return std::unexpected(std::move(done.error()));
    }
    co_return protocol.result();
}

} // namespace quorvel
