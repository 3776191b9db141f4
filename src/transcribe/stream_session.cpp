#include "src/transcribe/stream_session.h"

#include "platform/log/log.h"
#include "src/transcribe/connect.h"
#include "src/transcribe/select.h"

#include <chrono>
#include <memory>
#include <utility>

namespace quorvel {

namespace {

namespace ws = platform::ws;
constexpr auto T = TRANSCRIBE_TARGET;
constexpr std::size_t FORWARD_CAPACITY = 16;

// Steps 1 to 3: the connection of a started session, or the session's error.
template <typename Chunk>
boost::asio::awaitable<Result<ws::Connection>>
open_session(StreamProtocol<Chunk>& protocol, const std::string& token,
             const std::optional<std::string>& language, const TranscribeOptions& options) {
    log::info(T, "{}", protocol.traits().connecting);
    auto connection =
        co_await connect_to_service(protocol.endpoint(language, options), token, language, options);
    if (!connection) {
        co_return std::unexpected(protocol.connect_failed(connection.error()));
    }
    if (auto sent = co_await connection->sender.send_text(protocol.start_message(options)); !sent) {
        co_return fail(std::string(protocol.traits().start_failed), sent.error().text());
    }
    log::info(T, "{}", protocol.traits().start_sent);

    auto first = co_await connection->receiver.next_for(options.first_reply_wait);
    if (auto error = protocol.first_reply(first)) {
        co_return std::unexpected(std::move(*error));
    }
    co_return std::move(connection);
}

// Step 4's start: the bridge owns the recorder's channel from here on.
template <typename Chunk>
platform::Receiver<Chunk> start_bridge(platform::Runtime& runtime, PcmReceiver pcm_rx,
                                       typename StreamTraits<Chunk>::Bridge bridge) {
    auto [forward_tx, forward_rx] = platform::make_channel<Chunk>(FORWARD_CAPACITY);
    runtime.spawn_blocking(
        [bridge, pcm = std::move(pcm_rx), sink = std::move(forward_tx)]() mutable {
            bridge(std::move(pcm), std::move(sink));
        });
    return std::move(forward_rx);
}

// One chunk out; false when it could not be sent.
template <typename Chunk>
boost::asio::awaitable<bool> send_chunk(ws::Sender& tx, const Chunk& chunk,
                                        StreamProtocol<Chunk>& protocol, std::uint64_t& chunks_sent,
                                        bool draining) {
    auto sent = co_await protocol.send_chunk(tx, chunk);
    if (!sent) {
        protocol.chunk_failed(sent.error(), draining);
        co_return false;
    }
    ++chunks_sent;
    co_return true;
}

// Step 4: chunks out and frames in until the audio ends, a send fails or the handler ends
// streaming.
template <typename Chunk>
boost::asio::awaitable<void>
stream_audio(ws::Connection& connection, platform::Receiver<Chunk>& audio,
             StreamProtocol<Chunk>& protocol, std::uint64_t& chunks_sent) {
    using Kind = typename AudioOrSocket<Chunk>::Kind;
    auto waker = std::make_shared<platform::Notify>();
    for (bool streaming = true; streaming;) {
        auto next = co_await select_audio_or_socket(audio, connection.receiver, waker);
        if (next.kind == Kind::Chunk) {
            streaming =
                co_await send_chunk(connection.sender, *next.chunk, protocol, chunks_sent, false);
        } else if (next.kind == Kind::AudioEnded) {
            protocol.audio_ended(chunks_sent);
            streaming = false;
        } else {
            streaming = protocol.stream_frame(next.socket);
        }
    }
}

// Step 5.
template <typename Chunk>
boost::asio::awaitable<void> end_audio(ws::Sender& tx, platform::Receiver<Chunk>& audio,
                                       StreamProtocol<Chunk>& protocol,
                                       std::uint64_t& chunks_sent) {
    if (protocol.traits().drains_queue) {
        while (auto queued = audio.try_receive()) {
            const bool sent = co_await send_chunk(tx, *queued, protocol, chunks_sent, true);
            if (!sent) {
                break;
            }
        }
    }
    auto sent = co_await tx.send_text(protocol.end_message(chunks_sent));
    protocol.end_sent(sent);
}

// Step 6: one deadline for the whole phase, however often the service speaks.
template <typename Chunk>
boost::asio::awaitable<void> read_final_phase(ws::Receiver& rx, StreamProtocol<Chunk>& protocol,
                                              std::chrono::milliseconds length) {
    const auto deadline = std::chrono::steady_clock::now() + length;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            log::warn(T, "{}", protocol.traits().final_deadline);
            co_return;
        }
        auto item = co_await rx.next_for(deadline - now);
        if (!item) {
            log::warn(T, "{}", protocol.traits().final_silence);
            co_return;
        }
        if (!protocol.final_frame(*item)) {
            co_return;
        }
    }
}

} // namespace

template <typename Chunk>
boost::asio::awaitable<Result<std::string>>
run_stream_session(platform::Runtime& runtime, PcmReceiver pcm_rx, StreamProtocol<Chunk>& protocol,
                   const std::string& token, const std::optional<std::string>& language,
                   const TranscribeOptions& options) {
    auto connection = co_await open_session(protocol, token, language, options);
    if (!connection) {
        co_return std::unexpected(std::move(connection.error()));
    }
    auto audio = start_bridge<Chunk>(runtime, std::move(pcm_rx), protocol.traits().bridge);
    std::uint64_t chunks_sent = 0;
    co_await stream_audio(*connection, audio, protocol, chunks_sent);
    co_await end_audio(connection->sender, audio, protocol, chunks_sent);
    co_await read_final_phase(connection->receiver, protocol, options.final_phase);
    co_return protocol.result(chunks_sent);
}

template boost::asio::awaitable<Result<std::string>>
run_stream_session<PcmChunk>(platform::Runtime&, PcmReceiver, StreamProtocol<PcmChunk>&,
                             const std::string&, const std::optional<std::string>&,
                             const TranscribeOptions&);
template boost::asio::awaitable<Result<std::string>>
run_stream_session<std::string>(platform::Runtime&, PcmReceiver, StreamProtocol<std::string>&,
                                const std::string&, const std::optional<std::string>&,
                                const TranscribeOptions&);

} // namespace quorvel
