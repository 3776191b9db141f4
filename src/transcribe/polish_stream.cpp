#include "src/transcribe/polish_stream.h"

#include "platform/log/log.h"
#include "src/transcribe/endpoints.h"
#include "src/transcribe/messages.h"
#include "src/transcribe/polish_frames.h"
#include "src/transcribe/stream_session.h"

namespace quorvel {

namespace {

namespace ws = platform::ws;
constexpr auto T = TRANSCRIBE_TARGET;

// Polishing on the streaming driver: the bridge has already base64-encoded the audio,
// which goes out inside "audio.append"; the result is the best text known at the end.
class PolishStream final : public StreamProtocol<std::string> {
public:
    PolishStream(TranscriptCallback on_final, TranscriptCallback on_interim)
        : StreamProtocol({.connecting = "Connecting to Polish WebSocket (streaming)...",
                          .start_failed = "Failed to send session.create",
                          .start_sent = "Sent session.create (streaming)",
                          .final_deadline = "Polish final results timed out after 30s",
                          .final_silence = "Polish final results timed out after 30s",
                          .bridge = forward_polish_pcm,
                          .drains_queue = true})
        , m_on_final(std::move(on_final))
        , m_on_interim(std::move(on_interim)) {}

    std::string endpoint(const std::optional<std::string>& /*language*/,
                         const TranscribeOptions& options) override {
        return select_polish_endpoint(options);
    }
    Error connect_failed(const Error& cause) override {
        return Error("Failed to connect to Polish WebSocket", cause.text());
    }
    std::string start_message(const TranscribeOptions& /*options*/) override {
        return session_create_json();
    }
    std::optional<Error> first_reply(const std::optional<ws::ReadItem>& item) override {
        if (!polish_first_reply_ready(item)) {
            log::warn(T, "Session not confirmed ready, but continuing to send audio");
        }
        return std::nullopt;
    }

    boost::asio::awaitable<Status> send_chunk(ws::Sender& tx, const std::string& chunk) override {
        return tx.send_text(audio_append_json(chunk));
    }
    void chunk_failed(const Error& error, bool draining) override {
        if (draining) {
            log::error(T, "Failed to send audio.append (drain): {}", error.text());
        } else {
            log::error(T, "Failed to send audio.append: {}", error.text());
        }
    }
    void audio_ended(std::uint64_t chunks_sent) override {
        log::info(T, "Recording ended (b64_rx closed), {} chunks sent", chunks_sent);
    }
    bool stream_frame(const ws::ReadItem& item) override {
        return polish_stream_frame(item, m_state, m_on_final, m_on_interim);
    }

    std::string end_message(std::uint64_t chunks_sent) override {
        log::info(T, "Sending audio.commit ({} total chunks sent)", chunks_sent);
        return audio_commit_json();
    }
    void end_sent(const Status& sent) override {
        if (sent) {
            log::info(T, "Sent audio.commit, waiting for final results...");
        } else {
            log::error(T, "Failed to send audio.commit: {}", sent.error().text());
        }
    }
    bool final_frame(const ws::ReadItem& item) override {
        const PolishFinalStep step = polish_final_frame(item, m_state, m_on_final);
        m_completed = step == PolishFinalStep::Completed;
        return step == PolishFinalStep::GoOn;
    }

    [[nodiscard]] Result<std::string> result(std::uint64_t chunks_sent) override;

private:
    TranscriptCallback m_on_final;
    TranscriptCallback m_on_interim;
    PolishState m_state;
    bool m_completed = false; // the final phase ended on a completion message
};

Result<std::string> PolishStream::result(std::uint64_t chunks_sent) {
    if (m_completed) {
        log::info(T, "Polish session completed successfully");
    } else {
        log::warn(T, "Polish session ended without completion signal");
    }
    if (!m_state.polished.empty()) {
        return trim_unicode(m_state.polished);
    }
    if (const std::string raw = m_state.raw_joined(); !raw.empty()) {
        log::info(T, "Falling back to raw transcription (streaming)");
        return trim_unicode(raw);
    }
    if (!m_state.unpolished.empty()) {
        return trim_unicode(m_state.unpolished);
    }
    return fail(fmt::format("Polish streaming service returned no result (sent {} audio chunks)",
                            chunks_sent));
}

} // namespace

void forward_polish_pcm(PcmReceiver pcm_rx, platform::Sender<std::string> forward_tx) {
    forward_pcm_chunks(pcm_rx, forward_tx, [](const PcmChunk& chunk) {
        return base64_encode(chunk.data(), chunk.size());
    });
    log::info(T, "PCM stream ended (recording stopped)");
    pcm_rx.close();
    forward_tx.close();
}

boost::asio::awaitable<Result<std::string>>
run_streaming_polish(platform::Runtime& runtime, PcmReceiver pcm_rx, std::string token,
                     std::optional<std::string> language, TranscriptCallback on_final,
                     TranscriptCallback on_interim, TranscribeOptions options) {
    PolishStream protocol(std::move(on_final), std::move(on_interim));
    co_return co_await run_stream_session(runtime, std::move(pcm_rx), protocol, token, language,
                                          options);
}

} // namespace quorvel
