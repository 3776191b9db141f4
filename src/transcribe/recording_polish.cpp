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

namespace quorvel {

namespace {

namespace ws = platform::ws;
constexpr auto T = TRANSCRIBE_TARGET;

struct Collected {
    std::string polished;
    std::vector<std::string> raw;
};

// One frame read after the commit: true when reading goes on.
bool on_frame(const ws::ReadItem& item, Collected& collected) {
    if (std::holds_alternative<ws::StreamEnd>(item)) {
        return false;
    }
    if (const auto* error = std::get_if<ws::ReadError>(&item)) {
        log::warn(T, "Polish WebSocket read error: {}", error->text);
        return false;
    }
    const auto& frame = std::get<ws::Frame>(item);
    if (frame.kind != ws::FrameKind::Text) {
        return true; // pings were answered by the client; close frames are ignored here
    }
    const auto message = parse_service_message(frame.data);
    log::info(T, "Polish response: {}", frame.data);
    const std::string type = polish_message_type(message);
    if (is_polish_error_type(type)) {
        log::warn(T, "Polish service error: {} | raw: {}", polish_error_text(message), frame.data);
        return false;
    }
    if (is_polish_completion_type(type)) {
        log::info(T, "Polish session completed");
        return false;
    }
    if (type == "session.created") {
        log::info(T, "Polish session created");
    } else if (type == "polish.result") {
        if (auto polished = string_at(message, {"polish", "polished_text"})) {
            collected.polished = *polished;
            log::info(T, "Polish result: {}", *polished);
        }
    } else if (type == "transcription.final") {
        if (auto text = string_at(message, {"transcription", "text"})) {
            collected.raw.push_back(*text);
            log::info(T, "Polish raw transcription: {}", *text);
        }
        if (auto polished = string_at(message, {"transcription", "polished_text"});
            polished && !polished->empty()) {
            collected.polished = *polished;
            log::info(T, "Polish result from final: {}", *polished);
        }
    } else if (type == "transcription.partial") {
        if (auto text = string_at(message, {"transcription", "text"})) {
            log::debug(T, "Polish partial: {}", *text);
        }
    } else {
        log::info(T, "Polish unknown event [{}]: {}", type, frame.data);
    }
    return true;
}

} // namespace

boost::asio::awaitable<Result<std::string>>
transcribe_recording_polish(std::vector<std::uint8_t> wav, std::string token,
                            std::optional<std::string> language, TranscribeOptions options) {
    auto pcm = wav_to_pcm_16k(wav);
    if (!pcm) {
        co_return std::unexpected(pcm.error());
    }
    log::info(T, "PCM data ready for Polish: {} bytes (16kHz)", pcm->size());

    log::info(T, "Connecting to Polish WebSocket (polish={})...", true);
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
    log::info(T, "Sent session.create");

    co_await platform::sleep_for(options.recording_polish_start_pause);

    const std::span<const std::uint8_t> audio(*pcm);
    for (std::size_t offset = 0; offset < audio.size(); offset += RECORDING_CHUNK_BYTES) {
        const auto piece =
            audio.subspan(offset, std::min(RECORDING_CHUNK_BYTES, audio.size() - offset));
        const std::string message = audio_append_json(base64_encode(piece.data(), piece.size()));
        if (auto sent = co_await tx.send_text(message); !sent) {
            co_return fail("Failed to send audio chunk", sent.error().text());
        }
        co_await platform::sleep_for(options.recording_chunk_pause);
    }
    log::info(T, "All audio chunks sent to polish service");

    if (auto sent = co_await tx.send_text(audio_commit_json()); !sent) {
        co_return fail("Failed to send audio.commit", sent.error().text());
    }
    log::info(T, "Sent audio.commit");

    Collected collected;
    for (;;) {
        auto item = co_await rx.next_for(options.recording_idle_limit);
        if (!item) {
            co_return fail(recording_idle_error("Polish", options.recording_idle_limit));
        }
        if (!on_frame(*item, collected)) {
            break;
        }
    }

    if (!collected.polished.empty()) {
        co_return trim_unicode(collected.polished);
    }
    std::string raw;
    for (const auto& text : collected.raw) {
        raw += text;
    }
    if (!raw.empty()) {
        log::info(T, "Falling back to raw transcription");
        co_return trim_unicode(raw);
    }
    co_return fail("Polish service returned no result");
}

} // namespace quorvel
