#include "src/transcribe/polish_stream.h"

#include "platform/log/log.h"
#include "platform/websocket/websocket.h"
#include "src/transcribe/connect.h"
#include "src/transcribe/endpoints.h"
#include "src/transcribe/messages.h"
#include "src/transcribe/polish_frames.h"
#include "src/transcribe/select.h"

namespace quorvel {

namespace {

namespace ws = platform::ws;
constexpr auto T = TRANSCRIBE_TARGET;
constexpr std::size_t FORWARD_CAPACITY = 16;

} // namespace

void forward_polish_pcm(PcmReceiver pcm_rx, platform::Sender<std::string> forward_tx) {
    while (auto chunk = pcm_rx.receive_blocking()) {
        if (chunk->empty()) {
            continue;
        }
        if (!forward_tx.send_blocking(base64_encode(chunk->data(), chunk->size()))) {
            break;
        }
    }
    log::info(T, "PCM stream ended (recording stopped)");
    pcm_rx.close();
    forward_tx.close();
}

boost::asio::awaitable<Result<std::string>>
run_streaming_polish(platform::Runtime& runtime, PcmReceiver pcm_rx, std::string token,
                     std::optional<std::string> language, TranscriptCallback on_final,
                     TranscriptCallback on_interim, TranscribeOptions options) {
    log::info(T, "Connecting to Polish WebSocket (streaming)...");
    auto connection =
        co_await connect_to_service(select_polish_endpoint(options), token, language, options);
    if (!connection) {
        co_return fail("Failed to connect to Polish WebSocket", connection.error().text());
    }
    ws::Sender& tx = connection->sender;
    ws::Receiver& rx = connection->receiver;

    if (auto sent = co_await tx.send_text(session_create_json()); !sent) {
        co_return fail("Failed to send session.create", sent.error().text());
    }
    log::info(T, "Sent session.create (streaming)");

    auto first = co_await rx.next_for(options.first_reply_wait);
    if (!polish_first_reply_ready(first)) {
        log::warn(T, "Session not confirmed ready, but continuing to send audio");
    }

    auto [forward_tx, forward_rx] = platform::make_channel<std::string>(FORWARD_CAPACITY);
    runtime.spawn_blocking([pcm = std::move(pcm_rx), sink = std::move(forward_tx)]() mutable {
        forward_polish_pcm(std::move(pcm), std::move(sink));
    });

    PolishState state;
    std::uint64_t chunks_sent = 0;
    auto waker = std::make_shared<platform::Notify>();
    for (bool streaming = true; streaming;) {
        auto next = co_await select_audio_or_socket(forward_rx, rx, waker);
        using Kind = AudioOrSocket<std::string>::Kind;
        if (next.kind == Kind::Chunk) {
            if (auto sent = co_await tx.send_text(audio_append_json(*next.chunk)); sent) {
                ++chunks_sent;
            } else {
                log::error(T, "Failed to send audio.append: {}", sent.error().text());
                streaming = false;
            }
        } else if (next.kind == Kind::AudioEnded) {
            log::info(T, "Recording ended (b64_rx closed), {} chunks sent", chunks_sent);
            streaming = false;
        } else {
            streaming = polish_stream_frame(next.socket, state, on_final, on_interim);
        }
    }

    while (auto queued = forward_rx.try_receive()) {
        if (auto sent = co_await tx.send_text(audio_append_json(*queued)); sent) {
            ++chunks_sent;
        } else {
            log::error(T, "Failed to send audio.append (drain): {}", sent.error().text());
            break;
        }
    }

    log::info(T, "Sending audio.commit ({} total chunks sent)", chunks_sent);
    if (auto sent = co_await tx.send_text(audio_commit_json()); sent) {
        log::info(T, "Sent audio.commit, waiting for final results...");
    } else {
        log::error(T, "Failed to send audio.commit: {}", sent.error().text());
    }
    const auto deadline = std::chrono::steady_clock::now() + options.final_phase;
    bool completed = false;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            log::warn(T, "Polish final results timed out after 30s");
            break;
        }
        auto item = co_await rx.next_for(deadline - now);
        if (!item) {
            log::warn(T, "Polish final results timed out after 30s");
            break;
        }
        const PolishFinalStep step = polish_final_frame(*item, state, on_final);
        if (step == PolishFinalStep::Completed) {
            completed = true;
        }
        if (step != PolishFinalStep::GoOn) {
            break;
        }
    }
    if (completed) {
        log::info(T, "Polish session completed successfully");
    } else {
        log::warn(T, "Polish session ended without completion signal");
    }

    if (!state.polished.empty()) {
        co_return trim_unicode(state.polished);
    }
    if (const std::string raw = state.raw_joined(); !raw.empty()) {
        log::info(T, "Falling back to raw transcription (streaming)");
        co_return trim_unicode(raw);
    }
    if (!state.unpolished.empty()) {
        co_return trim_unicode(state.unpolished);
    }
    co_return fail(fmt::format("Polish streaming service returned no result (sent {} audio chunks)",
                               chunks_sent));
}

} // namespace quorvel
