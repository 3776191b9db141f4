#include "platform/log/log.h"
#include "platform/runtime/runtime.h"
#include "platform/websocket/websocket.h"
#include "src/transcribe/connect.h"
#include "src/transcribe/endpoints.h"
#include "src/transcribe/messages.h"
#include "src/transcribe/recording.h"
#include "src/transcribe/wav.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

namespace ws = platform::ws;
constexpr auto T = TRANSCRIBE_TARGET;

std::string describe_close(const ws::Frame& frame) {
    if (!frame.close_code) {
        return "no close frame details";
    }
    return fmt::format("code={} reason=\"{}\"", *frame.close_code, frame.data);
}

// Deeper than any id a service sends. Writing JSON recurses once per level, so a deeper
// value is named by its kind alone instead of overflowing the stack.
constexpr std::size_t TASK_ID_DEPTH = 64;

bool nested_deeper_than(const nlohmann::json& value, std::size_t limit) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) {
            continue;
        }
        if (depth == limit) {
            return true;
        }
        for (const auto& child : *node) {
            pending.emplace_back(&child, depth + 1);
        }
    }
    return false;
}

void log_task_started(const nlohmann::json& message) {
    std::string task_id = "null";
    if (message.is_object() && message.contains("task_id")) {
        const nlohmann::json& id = message["task_id"];
        task_id = !nested_deeper_than(id, TASK_ID_DEPTH) ? id.dump()
                  : id.is_array()                        ? "[...]"
                                                         : "{...}";
    }
    log::info(T, "ASR session started (task_id: {})", task_id);
}

// How the first reply after the stop frame leaves the session.
enum class Next { Read, Result };

Result<Next> first_reply(const std::optional<ws::ReadItem>& item) {
    if (!item) {
        return fail("ASR timeout: no response from server within 30 seconds after "
                    "StopTranscription. Server may have silently rejected the audio data or the "
                    "connection was dropped.");
    }
    if (std::holds_alternative<ws::StreamEnd>(*item)) {
        return fail("ASR WebSocket stream ended without any message");
    }
    if (const auto* error = std::get_if<ws::ReadError>(&*item)) {
        return fail("ASR WebSocket read error on first message: " + error->text);
    }
    const auto& frame = std::get<ws::Frame>(*item);
    switch (frame.kind) {
    case ws::FrameKind::Close:
        return fail("ASR WebSocket closed immediately: " + describe_close(frame));
    case ws::FrameKind::Binary:
        log::info(T, "ASR received binary first msg: {} bytes", frame.data.size());
        return Next::Result;
    case ws::FrameKind::Ping:
        log::info(T, "ASR received Ping as first message");
        return Next::Result;
    case ws::FrameKind::Pong:
        log::info(T, "ASR received Pong as first message");
        return Next::Result;
    case ws::FrameKind::Text:
        break;
    }
    log::info(T, "ASR received (first msg): {}", frame.data);
    const auto message = parse_service_message(frame.data);
    const auto event = asr_event(message).value_or("");
    if (event == "Failed") {
        return fail("ASR error: " + string_at(message, {"msg"}).value_or("Unknown ASR error"));
    }
    if (event == "TranscriptionStarted") {
        log_task_started(message);
    } else {
        log::info(T, "ASR first event: {}", frame.data);
    }
    return Next::Read;
}

// One frame of the reading phase: true when reading goes on, false when it ends normally.
Result<bool> on_frame(const ws::ReadItem& item, std::uint64_t count,
                      std::vector<std::string>& sentences) {
    if (std::holds_alternative<ws::StreamEnd>(item)) {
        return false;
    }
    if (const auto* error = std::get_if<ws::ReadError>(&item)) {
        return fail("WebSocket read error: " + error->text);
    }
    const auto& frame = std::get<ws::Frame>(item);
    switch (frame.kind) {
    case ws::FrameKind::Binary:
        log::info(T, "ASR received binary message: {} bytes", frame.data.size());
        return true;
    case ws::FrameKind::Ping:
        return true; // the client answered it with its pong as it read it
    case ws::FrameKind::Pong:
        log::debug(T, "ASR received Pong");
        return true;
    case ws::FrameKind::Close:
        log::warn(T, "ASR WebSocket closed: {}", describe_close(frame));
        return false;
    case ws::FrameKind::Text:
        break;
    }
    log::info(T, "ASR received (msg #{}): {}", count, frame.data);
    const auto message = parse_service_message(frame.data);
    const auto event = asr_event(message).value_or("");
    if (event == "Failed") {
        return fail("ASR error: " + string_at(message, {"msg"}).value_or("Unknown ASR error"));
    }
    if (event == "Changed") {
        if (auto text = string_at(message, {"result", "result"})) {
            log::debug(T, "ASR partial: {}", *text);
        }
    } else if (event == "SentenceEnd") {
        if (auto text = string_at(message, {"result", "result"})) {
            sentences.push_back(*text);
            log::info(T, "ASR sentence: {}", *text);
        }
    } else if (event == "TranscriptionStarted") {
        log_task_started(message);
    } else if (event == "TranscriptionCompleted") {
        log::info(T, "ASR completed");
        return false;
    } else {
        log::info(T, "ASR event: {}", frame.data);
    }
    return true;
}

} // namespace

std::string recording_idle_error(std::string_view service, std::chrono::milliseconds limit) {
    return fmt::format("{} timeout: no message from server for {:g} seconds while reading the "
                       "results",
                       service, std::chrono::duration<double>(limit).count());
}

boost::asio::awaitable<Result<std::string>>
transcribe_recording_asr(std::vector<std::uint8_t> wav, std::string token,
                         std::optional<std::string> language, TranscribeOptions options) {
    auto pcm = wav_to_pcm_16k(wav);
    if (!pcm) {
        co_return std::unexpected(pcm.error());
    }
    log::info(T, "PCM data ready for ASR: {} bytes (16kHz)", pcm->size());

    log::info(T, "Connecting to ASR WebSocket...");
    auto connection = co_await connect_to_service(select_asr_endpoint(language, options), token,
                                                  language, options);
    if (!connection) {
        co_return fail("Failed to connect to ASR WebSocket", connection.error().text());
    }
    log::info(T, "ASR WebSocket connected, status={}", connection->status);
    ws::Sender& tx = connection->sender;
    ws::Receiver& rx = connection->receiver;

    const std::string trace_id = platform::make_trace_id(options.random_bytes);
    const std::string start = start_transcription_json(trace_id);
    log::info(T, "Sending StartTranscription: {}", start);
    if (auto sent = co_await tx.send_text(start); !sent) {
        co_return fail("Failed to send StartTranscription", sent.error().text());
    }
    log::info(T, "Sent StartTranscription");

    co_await platform::sleep_for(options.recording_asr_start_pause);

    const std::span<const std::uint8_t> audio(*pcm);
    const std::size_t chunks = (audio.size() + RECORDING_CHUNK_BYTES - 1) / RECORDING_CHUNK_BYTES;
    log::info(T, "Sending {} audio chunks ({} bytes total)...", chunks, audio.size());
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t offset = i * RECORDING_CHUNK_BYTES;
        const auto piece =
            audio.subspan(offset, std::min(RECORDING_CHUNK_BYTES, audio.size() - offset));
        if (auto sent = co_await tx.send_binary(piece); !sent) {
            co_return fail("Failed to send audio chunk", sent.error().text());
        }
        if (i + 1 < chunks) {
            co_await platform::sleep_for(options.recording_chunk_pause);
        }
    }
    log::info(T, "All {} audio chunks sent", chunks);

    if (auto sent = co_await tx.send_text(stop_transcription_json(trace_id)); !sent) {
        co_return fail("Failed to send StopTranscription", sent.error().text());
    }
    log::info(T, "Sent StopTranscription");

    auto first = co_await rx.next_for(options.recording_first_reply_wait);
    auto next = first_reply(first);
    if (!next) {
        co_return std::unexpected(next.error());
    }
    std::vector<std::string> sentences;
    if (*next == Next::Read) {
        for (std::uint64_t count = 1;; ++count) {
            auto item = co_await rx.next_for(options.recording_idle_limit);
            if (!item) {
                co_return fail(recording_idle_error("ASR", options.recording_idle_limit));
            }
            auto going_on = on_frame(*item, count, sentences);
            if (!going_on) {
                co_return std::unexpected(going_on.error());
            }
            if (!*going_on) {
                break;
            }
        }
    }

    std::string all;
    for (const auto& sentence : sentences) {
        all += sentence;
    }
    if (all.empty()) {
        co_return fail("ASR returned empty result");
    }
    co_return trim_unicode(all);
}

} // namespace quorvel
