#include "platform/log/log.h"
#include "platform/random/random.h"
#include "platform/websocket/websocket.h"
#include "src/transcribe/endpoints.h"
#include "src/transcribe/messages.h"
#include "src/transcribe/recording.h"
#include "src/transcribe/recording_session.h"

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

// The first reply after the stop frame: true when the results are read next, false when
// this reply is all there is.
[[nodiscard]] Result<bool> reading_follows(const std::optional<ws::ReadItem>& item) {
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
        return false;
    case ws::FrameKind::Ping:
        log::info(T, "ASR received Ping as first message");
        return false;
    case ws::FrameKind::Pong:
        log::info(T, "ASR received Pong as first message");
        return false;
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
    return true;
}

// One frame of the reading phase: true when reading goes on, false when it ends normally.
[[nodiscard]] Result<bool> read_frame(const ws::ReadItem& item, std::uint64_t count,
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

// Speech recognition on the whole-recording driver: the PCM goes out as binary frames, the
// results are read only after the first reply to the stop message.
class AsrRecording final : public RecordingProtocol {
public:
    AsrRecording()
        : RecordingProtocol({.service = "ASR",
                             .connecting = "Connecting to ASR WebSocket...",
                             .connect_failed = "Failed to connect to ASR WebSocket",
                             .start_failed = "Failed to send StartTranscription",
                             .end_failed = "Failed to send StopTranscription",
                             .start_sent = "Sent StartTranscription",
                             .end_sent = "Sent StopTranscription",
                             .start_pause = &TranscribeOptions::recording_asr_start_pause,
                             .pause_after_last_piece = false,
                             .reads_first_reply = true}) {}

    std::string endpoint(const std::optional<std::string>& language,
                         const TranscribeOptions& options) override {
        return select_asr_endpoint(language, options);
    }
    void connected(unsigned status) override {
        log::info(T, "ASR WebSocket connected, status={}", status);
    }
    std::string start_message(const TranscribeOptions& options) override {
        m_trace_id = platform::make_trace_id(options.random_bytes);
        std::string start = start_transcription_json(m_trace_id);
        log::info(T, "Sending StartTranscription: {}", start);
        return start;
    }
    void upload_starts(std::size_t pieces, std::size_t bytes) override {
        log::info(T, "Sending {} audio chunks ({} bytes total)...", pieces, bytes);
    }
    boost::asio::awaitable<Status> send_piece(ws::Sender& tx,
                                              std::span<const std::uint8_t> piece) override {
        return tx.send_binary(piece);
    }
    void upload_done(std::size_t pieces) override {
        log::info(T, "All {} audio chunks sent", pieces);
    }
    std::string end_message() override { return stop_transcription_json(m_trace_id); }
    [[nodiscard]] Result<bool> first_reply(const std::optional<ws::ReadItem>& item) override {
        return reading_follows(item);
    }
    [[nodiscard]] Result<bool> on_frame(const ws::ReadItem& item, std::uint64_t count) override {
        return read_frame(item, count, m_sentences);
    }
    [[nodiscard]] Result<std::string> result() override {
        std::string all;
        for (const auto& sentence : m_sentences) {
            all += sentence;
        }
        if (all.empty()) {
            return fail("ASR returned empty result");
        }
        return trim_unicode(all);
    }

private:
    std::string m_trace_id;
    std::vector<std::string> m_sentences;
};

} // namespace

boost::asio::awaitable<Result<std::string>>
transcribe_recording_asr(std::vector<std::uint8_t> wav, std::string token,
                         std::optional<std::string> language, TranscribeOptions options) {
    AsrRecording protocol;
    co_return co_await run_recording_session(std::move(wav), protocol, token, language, options);
}

} // namespace quorvel
