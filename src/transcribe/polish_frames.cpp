#include "src/transcribe/polish_frames.h"

#include "platform/log/log.h"
#include "src/transcribe/messages.h"

namespace quorvel {

namespace {

namespace ws = platform::ws;
constexpr auto T = TRANSCRIBE_TARGET;

constexpr PolishWords STREAM_WORDS{"Polish stream response: {}",
                                   "Polish service error: {} | raw: {}",
                                   "Polish session completed (stream)"};
constexpr PolishWords FINAL_WORDS{"Polish final response: {}",
                                  "Polish service error (final): {} | raw: {}",
                                  "Polish session completed successfully"};

// What on_final is given after a transcription.final: the polished text, else every raw
// text (final phase) or the latest one (streaming); nothing before the first.
std::optional<std::string> text_for_on_final(const PolishState& state, bool final_phase) {
    if (!state.polished.empty()) {
        return state.polished;
    }
    if (final_phase) {
        return state.raw_joined();
    }
    if (!state.raw.empty()) {
        return state.raw.back();
    }
    return std::nullopt;
}

} // namespace

std::string PolishState::raw_joined() const {
    std::string all;
    for (const auto& text : raw) {
        all += text;
    }
    return all;
}

void PolishState::on_result(const nlohmann::json& message, bool final_phase) {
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

void PolishState::on_transcription_final(const nlohmann::json& message, bool final_phase,
                                         const TranscriptCallback& on_final) {
    const std::string key = std::to_string(int64_at(message, {"transcription", "start_time"})) +
                            "_" + std::to_string(int64_at(message, {"transcription", "end_time"}));
    if (seen_keys.contains(key)) {
        if (final_phase) {
            log::warn(T, "Polish duplicate transcription.final in Phase 2 (time={}): skipped", key);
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
    const auto chosen = text_for_on_final(*this, final_phase);
    if (!chosen) {
        return;
    }
    std::string trimmed = trim_unicode(*chosen);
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

PolishReading read_polish_text(const std::string& data, const PolishWords& words) {
    PolishReading reading;
    reading.message = parse_service_message(data);
    log::info(T, words.response, data);
    reading.type = polish_message_type(reading.message);
    if (is_polish_error_type(reading.type)) {
        const std::string error = polish_error_text(reading.message);
        log::warn(T, words.service_error, error, data);
        reading.verdict = PolishReading::Verdict::ServiceError;
    } else if (is_polish_completion_type(reading.type)) {
        log::info(T, "{}", words.completed);
        reading.verdict = PolishReading::Verdict::Completed;
    }
    return reading;
}

bool polish_first_reply_ready(const std::optional<ws::ReadItem>& item) {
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

bool polish_stream_frame(const ws::ReadItem& item, PolishState& state,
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
    const auto [verdict, type, message] = read_polish_text(frame.data, STREAM_WORDS);
    if (verdict != PolishReading::Verdict::Message) {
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

PolishFinalStep polish_final_frame(const ws::ReadItem& item, PolishState& state,
                                   const TranscriptCallback& on_final) {
    if (std::holds_alternative<ws::StreamEnd>(item)) {
        log::warn(T, "Polish WebSocket stream ended without session.completed");
        return PolishFinalStep::End;
    }
    if (const auto* error = std::get_if<ws::ReadError>(&item)) {
        log::warn(T, "Polish WebSocket read error (final): {}", error->text);
        return PolishFinalStep::End;
    }
    const auto& frame = std::get<ws::Frame>(item);
    if (frame.kind == ws::FrameKind::Close) {
        log::warn(T, "Polish WebSocket closed by server");
        return PolishFinalStep::End;
    }
    if (frame.kind != ws::FrameKind::Text) {
        return PolishFinalStep::GoOn; // pings were answered by the client as it read them
    }
    const auto [verdict, type, message] = read_polish_text(frame.data, FINAL_WORDS);
    if (verdict == PolishReading::Verdict::ServiceError) {
        return PolishFinalStep::End;
    }
    if (verdict == PolishReading::Verdict::Completed) {
        return PolishFinalStep::Completed;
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
    return PolishFinalStep::GoOn;
}

} // namespace quorvel
