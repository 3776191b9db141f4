#include "src/transcribe/asr_stream.h"

#include "platform/log/log.h"
#include "platform/websocket/websocket.h"
#include "src/transcribe/asr_frames.h"
#include "src/transcribe/connect.h"
#include "src/transcribe/endpoints.h"
#include "src/transcribe/messages.h"
#include "src/transcribe/select.h"

namespace quorvel {

namespace {

namespace ws = platform::ws;
constexpr auto T = TRANSCRIBE_TARGET;
constexpr std::size_t FORWARD_CAPACITY = 16;

} // namespace

void forward_asr_pcm(PcmReceiver pcm_rx, platform::Sender<PcmChunk> forward_tx) {
    while (auto chunk = pcm_rx.receive_blocking()) {
        if (chunk->empty()) {
            continue;
        }
        if (!forward_tx.send_blocking(std::move(*chunk))) {
            break;
        }
    }
    log::info(T, "ASR PCM stream ended (recording stopped)");
    pcm_rx.close();
    forward_tx.close();
}

boost::asio::awaitable<Result<std::string>>
run_streaming_asr(platform::Runtime& runtime, PcmReceiver pcm_rx, std::string token,
                  std::optional<std::string> language, TranscriptCallback on_final,
                  TranscriptCallback on_interim, TranscribeOptions options) {
    log::info(T, "Connecting to ASR WebSocket (streaming)...");
    auto connection = co_await connect_to_service(select_asr_endpoint(language, options), token,
                                                  language, options);
    if (!connection) {
        log::error(T, "ASR WebSocket (streaming) connect error: {}", connection.error().text());
        co_return fail("Failed to connect to ASR WebSocket (streaming)");
    }
    ws::Sender& tx = connection->sender;
    ws::Receiver& rx = connection->receiver;
    const std::string trace_id = platform::make_trace_id(options.random_bytes);

    if (auto sent = co_await tx.send_text(start_transcription_json(trace_id)); !sent) {
        co_return fail("Failed to send StartTranscription (streaming)", sent.error().text());
    }
    log::info(T, "Sent StartTranscription (streaming)");

    auto first = co_await rx.next_for(options.first_reply_wait);
    if (auto error = asr_first_reply(first)) {
        co_return std::unexpected(std::move(*error));
    }

    auto [forward_tx, forward_rx] = platform::make_channel<PcmChunk>(FORWARD_CAPACITY);
    runtime.spawn_blocking([pcm = std::move(pcm_rx), sink = std::move(forward_tx)]() mutable {
        forward_asr_pcm(std::move(pcm), std::move(sink));
    });

    AsrSentences sentences;
    std::uint64_t chunks_sent = 0;
    auto waker = std::make_shared<platform::Notify>();
    for (bool streaming = true; streaming;) {
        auto next = co_await select_audio_or_socket(forward_rx, rx, waker);
        using Kind = AudioOrSocket<PcmChunk>::Kind;
        if (next.kind == Kind::Chunk) {
            if (auto sent = co_await tx.send_binary(*next.chunk); sent) {
                ++chunks_sent;
            } else {
                log::error(T, "Failed to send PCM chunk (ASR): {}", sent.error().text());
                streaming = false;
            }
        } else if (next.kind == Kind::AudioEnded) {
            log::info(T, "ASR recording ended ({} chunks sent), sending StopTranscription",
                      chunks_sent);
            streaming = false;
        } else {
            streaming = asr_stream_frame(next.socket, sentences, on_final, on_interim);
        }
    }

    if (auto sent = co_await tx.send_text(stop_transcription_json(trace_id)); sent) {
        log::info(T, "Sent StopTranscription");
    } else {
        log::warn(T, "Failed to send StopTranscription: {}", sent.error().text());
    }
    const auto deadline = std::chrono::steady_clock::now() + options.final_phase;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            log::warn(T, "ASR final results timed out");
            break;
        }
        auto item = co_await rx.next_for(deadline - now);
        if (!item) {
            log::warn(T, "ASR final timeout");
            break;
        }
        if (!asr_final_frame(*item, sentences, on_final)) {
            break;
        }
    }

    const std::string all = sentences.joined();
    if (all.empty()) {
        co_return fail(fmt::format("ASR returned empty result (sent {} chunks)", chunks_sent));
    }
    co_return trim_unicode(all);
}

} // namespace quorvel
