#include "src/transcribe/polish_stream.h"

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

struct PolishState {
    std::string polished;
    std::vector<std::string> raw;
    std::string unpolished;
    std::set<std::string> seen_keys; // one set for both phases

    std::string raw_joined() const {
        std::string all;
        for (const auto& text : raw) {
            all += text;
        }
        return all;
    }

    void on_result(const nlohmann::json& message, bool final_phase) {
        if (auto polished_text = string_at(message, {"polish", "polished_text"})) {
            polished = *polished_text;
            if (final_phase) {
                log::info(T, "Polish result (final): {}", polished);
            } else {
                log::info(T, "Polish result (stream): {}", polished);
            }
        }
        if (auto original = string_at(message, {"polish", "original_text"})) {
            unpolished = *original;
        }
    }

    void on_transcription_final(const nlohmann::json& message, bool final_phase,
                                const TranscriptCallback& on_final) {
        const std::string key = std::to_string(int64_at(message, {"transcription", "start_time"})) +
                                "_" +
                                std::to_string(int64_at(message, {"transcription", "end_time"}));
        if (seen_keys.contains(key)) {
            if (final_phase) {
                log::warn(T, "Polish duplicate transcription.final in Phase 2 (time={}): skipped",
                          key);
            } else {
                log::warn(T, "Polish duplicate transcription.final (time={}): skipped", key);
            }
            return;
        }
        seen_keys.insert(key);
        if (auto text = string_at(message, {"transcription", "text"})) {
            raw.push_back(*text);
            if (final_phase) {
                log::info(T, "Polish raw transcription (final): {}", *text);
            } else {
                log::info(T, "Polish raw transcription (stream): {}", *text);
            }
        }
        if (auto polished_text = string_at(message, {"transcription", "polished_text"});
            polished_text && !polished_text->empty()) {
            polished = *polished_text;
            if (final_phase) {
                log::info(T, "Polish result from final: {}", polished);
            } else {
                log::info(T, "Polish result from final (stream): {}", polished);
            }
        }
        if (!on_final) {
            return;
        }
        std::string chosen;
        if (!polished.empty()) {
            chosen = polished;
        } else if (final_phase) {
            chosen = raw_joined();
        } else if (!raw.empty()) {
            chosen = raw.back();
        } else {
            return;
        }
        std::string trimmed = trim_unicode(chosen);
        if (trimmed.empty()) {
            return;
        }
        if (final_phase) {
            log::info(T, "Invoking on_final callback (phase2): {}", trimmed);
        } else {
            log::info(T, "Invoking on_final callback: {}", trimmed);
        }
        on_final(std::move(trimmed));
    }
};

// The first reply only decides whether the service confirmed the session.
bool first_reply_ready(const std::optional<ws::ReadItem>& item) {
    if (!item) {
        log::warn(T, "Timeout waiting for session.created, proceeding anyway...");
        return false;
    }
    const auto* frame = std::get_if<ws::Frame>(&*item);
    if (!frame || frame->kind != ws::FrameKind::Text) {
        log::warn(T, "Unexpected session init: {}", ws::describe(*item));
        return false;
    }
    log::info(T, "Session init response: {}", frame->data);
    const std::string type = polish_message_type(parse_service_message(frame->data));
    if (type == "session.created") {
        return true;
    }
    log::warn(T, "Unexpected first message type: {}", type);
    return false;
}

bool on_stream_frame(const ws::ReadItem& item, PolishState& state,
                     const TranscriptCallback& on_final, const TranscriptCallback& on_interim) {
    if (std::holds_alternative<ws::StreamEnd>(item)) {
        log::info(T, "Polish WebSocket stream ended");
        return false;
    }
    if (const auto* error = std::get_if<ws::ReadError>(&item)) {
        log::warn(T, "Polish WebSocket read error: {}", error->text);
        return false;
    }
    const auto& frame = std::get<ws::Frame>(item);
    // Pings were answered by the client as it read them; close frames do not end
    // streaming (the end of the stream after them does).
    if (frame.kind != ws::FrameKind::Text) {
        return true;
    }
    const auto message = parse_service_message(frame.data);
    log::info(T, "Polish stream response: {}", frame.data);
    const std::string type = polish_message_type(message);
    if (is_polish_error_type(type)) {
        log::warn(T, "Polish service error: {} | raw: {}", polish_error_text(message), frame.data);
        return false;
    }
    if (is_polish_completion_type(type)) {
        log::info(T, "Polish session completed (stream)");
        return false;
    }
    if (type == "polish.result") {
        state.on_result(message, false);
    } else if (type == "transcription.final") {
        state.on_transcription_final(message, false, on_final);
    } else if (type == "transcription.partial") {
        if (auto text = string_at(message, {"transcription", "text"})) {
            log::info(T, "Polish partial (stream): {}", *text);
            if (on_interim && !text->empty()) {
                on_interim(std::move(*text));
            }
        }
    } else {
        log::info(T, "Polish unknown event (stream) [{}]: {}", type, frame.data);
    }
    return true;
}

enum class FinalStep { GoOn, End, Completed };

FinalStep on_final_frame(const ws::ReadItem& item, PolishState& state,
                         const TranscriptCallback& on_final) {
    if (std::holds_alternative<ws::StreamEnd>(item)) {
        log::warn(T, "Polish WebSocket stream ended without session.completed");
        return FinalStep::End;
    }
    if (const auto* error = std::get_if<ws::ReadError>(&item)) {
        log::warn(T, "Polish WebSocket read error (final): {}", error->text);
        return FinalStep::End;
    }
    const auto& frame = std::get<ws::Frame>(item);
    if (frame.kind == ws::FrameKind::Close) {
        log::warn(T, "Polish WebSocket closed by server");
        return FinalStep::End;
    }
    if (frame.kind != ws::FrameKind::Text) {
        return FinalStep::GoOn; // pings were answered by the client as it read them
    }
    const auto message = parse_service_message(frame.data);
    log::info(T, "Polish final response: {}", frame.data);
    const std::string type = polish_message_type(message);
    if (is_polish_error_type(type)) {
        log::warn(T, "Polish service error (final): {} | raw: {}", polish_error_text(message),
                  frame.data);
        return FinalStep::End;
    }
    if (is_polish_completion_type(type)) {
        log::info(T, "Polish session completed successfully");
        return FinalStep::Completed;
    }
    if (type == "polish.result") {
        state.on_result(message, true);
    } else if (type == "transcription.final") {
        state.on_transcription_final(message, true, on_final);
    } else if (type == "transcription.partial") {
        if (auto text = string_at(message, {"transcription", "text"})) {
            log::debug(T, "Polish partial (final): {}", *text);
        }
    } else {
        log::info(T, "Polish unknown event (final) [{}]: {}", type, frame.data);
    }
    return FinalStep::GoOn;
}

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
    if (!first_reply_ready(first)) {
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
            streaming = on_stream_frame(next.socket, state, on_final, on_interim);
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
        const FinalStep step = on_final_frame(*item, state, on_final);
        if (step == FinalStep::Completed) {
            completed = true;
        }
        if (step != FinalStep::GoOn) {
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
