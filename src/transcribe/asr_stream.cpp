#include "src/transcribe/asr_stream.h"

#include "platform/log/log.h"
#include "src/transcribe/asr_frames.h"
#include "src/transcribe/endpoints.h"
#include "src/transcribe/messages.h"
#include "src/transcribe/stream_session.h"

namespace quorvel {

namespace {

namespace ws = platform::ws;
constexpr auto T = TRANSCRIBE_TARGET;

// Speech recognition on the streaming driver: PCM goes out as binary frames, final
// sentences are collected across both phases.
class AsrStream final : public StreamProtocol<PcmChunk> {
public:
    AsrStream(TranscriptCallback on_final, TranscriptCallback on_interim)
        : StreamProtocol({.connecting = "Connecting to ASR WebSocket (streaming)...",
                          .start_failed = "Failed to send StartTranscription (streaming)",
                          .start_sent = "Sent StartTranscription (streaming)",
                          .final_deadline = "ASR final results timed out",
                          .final_silence = "ASR final timeout",
                          .bridge = forward_asr_pcm,
                          .drains_queue = false})
        , m_on_final(std::move(on_final))
        , m_on_interim(std::move(on_interim)) {}

    std::string endpoint(const std::optional<std::string>& language,
                         const TranscribeOptions& options) override {
        return select_asr_endpoint(language, options);
    }
    Error connect_failed(const Error& cause) override {
        log::error(T, "ASR WebSocket (streaming) connect error: {}", cause.text());
        return Error("Failed to connect to ASR WebSocket (streaming)");
    }
    std::string start_message(const TranscribeOptions& options) override {
        m_trace_id = platform::make_trace_id(options.random_bytes);
        return start_transcription_json(m_trace_id);
    }
    std::optional<Error> first_reply(const std::optional<ws::ReadItem>& item) override {
        return asr_first_reply(item);
    }

    boost::asio::awaitable<Status> send_chunk(ws::Sender& tx, const PcmChunk& chunk) override {
        return tx.send_binary(chunk);
    }
    void chunk_failed(const Error& error, bool /*draining: never, nothing is drained*/) override {
        log::error(T, "Failed to send PCM chunk (ASR): {}", error.text());
    }
    void audio_ended(std::uint64_t chunks_sent) override {
        log::info(T, "ASR recording ended ({} chunks sent), sending StopTranscription",
                  chunks_sent);
    }
    bool stream_frame(const ws::ReadItem& item) override {
        return asr_stream_frame(item, m_sentences, m_on_final, m_on_interim);
    }

    std::string end_message(std::uint64_t /*chunks_sent*/) override {
        return stop_transcription_json(m_trace_id);
    }
    void end_sent(const Status& sent) override {
        if (sent) {
            log::info(T, "Sent StopTranscription");
        } else {
            log::warn(T, "Failed to send StopTranscription: {}", sent.error().text());
        }
    }
    bool final_frame(const ws::ReadItem& item) override {
        return asr_final_frame(item, m_sentences, m_on_final);
    }

    [[nodiscard]] Result<std::string> result(std::uint64_t chunks_sent) override {
        const std::string all = m_sentences.joined();
        if (all.empty()) {
            return fail(fmt::format("ASR returned empty result (sent {} chunks)", chunks_sent));
        }
        return trim_unicode(all);
    }

private:
    TranscriptCallback m_on_final;
    TranscriptCallback m_on_interim;
    std::string m_trace_id;
    AsrSentences m_sentences;
};

} // namespace

void forward_asr_pcm(PcmReceiver pcm_rx, platform::Sender<PcmChunk> forward_tx) {
    forward_pcm_chunks(pcm_rx, forward_tx, [](PcmChunk chunk) { return chunk; });
    log::info(T, "ASR PCM stream ended (recording stopped)");
    pcm_rx.close();
    forward_tx.close();
}

boost::asio::awaitable<Result<std::string>>
run_streaming_asr(platform::Runtime& runtime, PcmReceiver pcm_rx, std::string token,
                  std::optional<std::string> language, TranscriptCallback on_final,
                  TranscriptCallback on_interim, TranscribeOptions options) {
    AsrStream protocol(std::move(on_final), std::move(on_interim));
    co_return co_await run_stream_session(runtime, std::move(pcm_rx), protocol, token, language,
                                          options);
}

} // namespace quorvel
