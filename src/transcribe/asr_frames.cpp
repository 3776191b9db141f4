#include "src/transcribe/asr_frames.h"

#include "platform/log/log.h"
#include "src/transcribe/messages.h"

namespace quorvel {

namespace {

namespace ws = platform::ws;
constexpr auto T = TRANSCRIBE_TARGET;

} // namespace

void AsrSentences::on_sentence_end(const nlohmann::json& message, bool final_phase,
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

std::string AsrSentences::joined() const {
    std::string all;
    for (const auto& text : texts) {
        all += text;
    }
    return all;
}

std::optional<Error> asr_first_reply(const std::optional<ws::ReadItem>& item) {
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

bool asr_stream_frame(const ws::ReadItem& item, AsrSentences& sentences,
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

bool asr_final_frame(const ws::ReadItem& item, AsrSentences& sentences,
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

} // namespace quorvel
