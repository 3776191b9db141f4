#include "platform/log/log.h"
#include "platform/websocket/websocket.h"
#include "src/transcribe/endpoints.h"
#include "src/transcribe/messages.h"
#include "src/transcribe/polish_frames.h"
#include "src/transcribe/recording.h"
#include "src/transcribe/recording_session.h"

#include <span>
#include <string>
#include <vector>

namespace quorvel {

namespace {

namespace ws = platform::ws;
constexpr auto T = TRANSCRIBE_TARGET;

constexpr PolishWords RECORDING_WORDS{"Polish response: {}", "Polish service error: {} | raw: {}",
                                      "Polish session completed"};

struct Collected {
    std::string polished;
    std::vector<std::string> raw;
};

// One frame read after the commit: true when reading goes on.
bool read_frame(const ws::ReadItem& item, Collected& collected) {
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
    const auto [verdict, type, message] = read_polish_text(frame.data, RECORDING_WORDS);
    if (verdict != PolishReading::Verdict::Message) {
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

// Polishing on the whole-recording driver: the PCM goes out as base64 inside
// "audio.append", and the results are read right after the commit.
class PolishRecording final : public RecordingProtocol {
public:
    PolishRecording()
        : RecordingProtocol({.service = "Polish",
                             .connecting = "Connecting to Polish WebSocket (polish=true)...",
                             .connect_failed = "Failed to connect to Polish WebSocket",
                             .start_failed = "Failed to send session.create",
                             .end_failed = "Failed to send audio.commit",
                             .start_sent = "Sent session.create",
                             .end_sent = "Sent audio.commit",
                             .start_pause = &TranscribeOptions::recording_polish_start_pause,
                             .pause_after_last_piece = true,
                             .reads_first_reply = false}) {}

    std::string endpoint(const std::optional<std::string>& /*language*/,
                         const TranscribeOptions& options) override {
        return select_polish_endpoint(options);
    }
    void connected(unsigned /*status*/) override {}
    std::string start_message(const TranscribeOptions& /*options*/) override {
        return session_create_json();
    }
    void upload_starts(std::size_t /*pieces*/, std::size_t /*bytes*/) override {}
    boost::asio::awaitable<Status> send_piece(ws::Sender& tx,
                                              std::span<const std::uint8_t> piece) override {
        return tx.send_text(audio_append_json(base64_encode(piece.data(), piece.size())));
    }
    void upload_done(std::size_t /*pieces*/) override {
        log::info(T, "All audio chunks sent to polish service");
    }
    std::string end_message() override { return audio_commit_json(); }
    [[nodiscard]] Result<bool> first_reply(const std::optional<ws::ReadItem>& /*item*/) override {
        return true; // never asked: the results follow the commit directly
    }
    [[nodiscard]] Result<bool> on_frame(const ws::ReadItem& item,
                                        std::uint64_t /*count*/) override {
        return read_frame(item, m_collected);
    }
    [[nodiscard]] Result<std::string> result() override;

private:
    Collected m_collected;
};

Result<std::string> PolishRecording::result() {
    if (!m_collected.polished.empty()) {
        return trim_unicode(m_collected.polished);
    }
    std::string raw;
    for (const auto& text : m_collected.raw) {
        raw += text;
    }
    if (!raw.empty()) {
        log::info(T, "Falling back to raw transcription");
        return trim_unicode(raw);
    }
    return fail("Polish service returned no result");
}

} // namespace

boost::asio::awaitable<Result<std::string>>
transcribe_recording_polish(std::vector<std::uint8_t> wav, std::string token,
                            std::optional<std::string> language, TranscribeOptions options) {
    PolishRecording protocol;
    co_return co_await run_recording_session(std::move(wav), protocol, token, language, options);
}

} // namespace quorvel
