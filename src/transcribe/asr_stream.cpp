#include "src/transcribe/asr_stream.h"

#include "platform/log/log.h"
#include "platform/websocket/websocket.h"
#include "src/transcribe/connect.h"
#include "src/transcribe/endpoints.h"
#include "src/transcribe/messages.h"
#include "src/transcribe/select.h"

#include <set>
#include <vector>

namespace quorvel {

namespace {

namespace ws = platform::ws;
constexpr auto T = TRANSCRIBE_TARGET;
constexpr std::size_t FORWARD_CAPACITY = 16;

// Final sentences across both phases: one set of ids serves streaming and the final
// phase, so a sentence repeated after the stop is still dropped.
struct Sentences {
    std::vector<std::string> texts;
    std::set<std::string> seen_ids;

    void on_sentence_end(const nlohmann::json& message, bool final_phase,
                         const TranscriptCallback& on_final) {
        auto text = string_at(message, {"result", "result"});
        if (!text) {
            return;
        }
        const std::string id = string_at(message, {"result", "sentence_id"}).value_or("");
        if (seen_ids.contains(id)) {
            if (final_phase) {
                log::warn(T, "ASR duplicate SentenceEnd in Phase 2 (sid={}): {}", id, *text);
            } else {
                log::warn(T, "ASR duplicate SentenceEnd (sid={}): {}", id, *text);
            }
            return;
        }
        seen_ids.insert(id);
        if (final_phase) {
            log::info(T, "ASR sentence (final): {}", *text);
        } else {
            log::info(T, "ASR sentence (stream): {}", *text);
        }
        texts.push_back(*text);
        if (!on_final) {
            return;
        }
        std::string trimmed = trim_unicode(*text);
        if (trimmed.empty()) {
            return;
        }
        if (final_phase) {
            log::info(T, "ASR on_final callback (phase2): {}", trimmed);
        } else {
            log::info(T, "ASR on_final callback: {}", trimmed);
        }
        on_final(std::move(trimmed));
    }

    std::string joined() const {
        std::string all;
        for (const auto& text : texts) {
            all += text;
        }
        return all;
    }
};

// What the first reply means for the session: go on, or fail with this error.
std::optional<Error> first_reply(const std::optional<ws::ReadItem>& item) {
    if (!item) {
        log::warn(T, "Timeout waiting for TranscriptionStarted, continuing anyway");
        return std::nullopt;
    }
    const auto* frame = std::get_if<ws::Frame>(&*item);
    if (!frame || frame->kind != ws::FrameKind::Text) {
        log::warn(T, "Unexpected ASR init response: {}", ws::describe(*item));
        return std::nullopt;
    }
    log::info(T, "ASR session init response: {}", frame->data);
    const auto message = parse_service_message(frame->data);
    if (asr_event(message) == "Failed") {
        return Error("ASR error on start: " + string_at(message, {"msg"}).value_or("unknown"));
    }
    return std::nullopt;
}

// One service frame while streaming; false when streaming ends.
bool on_stream_frame(const ws::ReadItem& item, Sentences& sentences,
                     const TranscriptCallback& on_final, const TranscriptCallback& on_interim) {
    if (std::holds_alternative<ws::StreamEnd>(item)) {
        log::info(T, "ASR WebSocket stream ended");
        return false;
    }
    if (const auto* error = std::get_if<ws::ReadError>(&item)) {
        log::warn(T, "ASR WebSocket error: {}", error->text);
        return false;
    }
    const auto& frame = std::get<ws::Frame>(item);
    // A ping needs no action: the client has already answered it with its pong as it read
    // it, and a second pong from here would make two for one ping.
    if (frame.kind != ws::FrameKind::Text) {
        return true;
    }
    const auto message = parse_service_message(frame.data);
    log::info(T, "ASR stream response: {}", frame.data);
    const auto event = asr_event(message).value_or("");
    if (event == "TranscriptionStarted") {
        log::info(T, "ASR session ready");
    } else if (event == "Changed") {
        if (auto text = string_at(message, {"result", "result"})) {
            log::debug(T, "ASR partial (stream): {}", *text);
            if (on_interim && !text->empty()) {
                on_interim(std::move(*text));
            }
        }
    } else if (event == "SentenceEnd") {
        sentences.on_sentence_end(message, false, on_final);
    } else if (event == "TranscriptionCompleted") {
        log::info(T, "ASR session completed (stream phase)");
    } else if (event == "Failed") {
        log::warn(T, "ASR error: {}", string_at(message, {"msg"}).value_or("unknown ASR error"));
        return false;
    }
    return true;
}

// One frame of the final phase; false when the phase ends.
bool on_final_frame(const ws::ReadItem& item, Sentences& sentences,
                    const TranscriptCallback& on_final) {
    if (std::holds_alternative<ws::StreamEnd>(item)) {
        return false;
    }
    if (const auto* error = std::get_if<ws::ReadError>(&item)) {
        log::warn(T, "ASR read error (final): {}", error->text);
        return false;
    }
    const auto& frame = std::get<ws::Frame>(item);
    if (frame.kind != ws::FrameKind::Text) {
        return true; // pings were answered by the client; the rest is ignored
    }
    const auto message = parse_service_message(frame.data);
    log::info(T, "ASR final response: {}", frame.data);
    const auto event = asr_event(message).value_or("");
    if (event == "TranscriptionCompleted") {
        log::info(T, "ASR transcription completed");
        return false;
    }
    if (event == "SentenceEnd") {
        sentences.on_sentence_end(message, true, on_final);
    } else if (event == "Failed") {
        log::warn(T, "ASR error (final): {}", string_at(message, {"msg"}).value_or("unknown"));
        return false;
    }
    return true;
}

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
    if (auto error = first_reply(first)) {
        co_return std::unexpected(std::move(*error));
    }

    auto [forward_tx, forward_rx] = platform::make_channel<PcmChunk>(FORWARD_CAPACITY);
    runtime.spawn_blocking([pcm = std::move(pcm_rx), sink = std::move(forward_tx)]() mutable {
        forward_asr_pcm(std::move(pcm), std::move(sink));
    });

    Sentences sentences;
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
            streaming = on_stream_frame(next.socket, sentences, on_final, on_interim);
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
        if (!on_final_frame(*item, sentences, on_final)) {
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
