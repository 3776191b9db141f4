// The speech-recognition and polishing sessions' frame readers, fed what a service may send.
//
// Input: one frame per line. The first byte of a line is the frame kind, the rest of the
// line its payload:
//   T text   B binary   P ping   O pong   C close   E read error   X end of stream
//   W the wait for the first reply ran out (first line only)
// Every input drives both protocols: the first frame is the first reply, then frames go to
// the streaming reader until it ends streaming, the rest to the final phase.
//
// Holds for every input: no crash, no exception escapes; every text handed to on_final is
// trimmed and not empty, every interim text is not empty; each kept sentence has its own
// id; a failed start names the service's message.
#include "fuzz/support/fuzz_check.h"
#include "src/transcribe/asr_frames.h"
#include "src/transcribe/messages.h"
#include "src/transcribe/polish_frames.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace quorvel;
namespace ws = quorvel::platform::ws;

namespace {

// One line of the input; nothing for the "wait ran out" line.
std::optional<ws::ReadItem> frame_of(std::string_view line) {
    const char kind = line.empty() ? 'T' : line.front();
    const std::string payload(line.empty() ? line : line.substr(1));
    switch (kind) {
    case 'W':
        return std::nullopt;
    case 'B':
        return ws::Frame{ws::FrameKind::Binary, payload, std::nullopt};
    case 'P':
        return ws::Frame{ws::FrameKind::Ping, payload, std::nullopt};
    case 'O':
        return ws::Frame{ws::FrameKind::Pong, payload, std::nullopt};
    case 'C':
        return ws::Frame{ws::FrameKind::Close, payload,
                         payload.empty() ? std::nullopt : std::optional<std::uint16_t>(1000)};
    case 'E':
        return ws::ReadError{payload};
    case 'X':
        return ws::StreamEnd{};
    default:
        return ws::Frame{ws::FrameKind::Text, payload, std::nullopt};
    }
}

std::vector<std::optional<ws::ReadItem>> frames_of(std::string_view input) {
    std::vector<std::optional<ws::ReadItem>> frames;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        frames.push_back(frame_of(input.substr(0, end)));
        if (end == std::string_view::npos) {
            break;
        }
        input.remove_prefix(end + 1);
    }
    return frames;
}

// What a session must hand on: trimmed, non-empty final texts; non-empty interim texts.
struct Callbacks {
    std::vector<std::string> finals;
    TranscriptCallback on_final = [this](std::string text) {
        FUZZ_CHECK(!text.empty());
        FUZZ_CHECK(trim_unicode(text) == text, text);
        finals.push_back(std::move(text));
    };
    TranscriptCallback on_interim = [](std::string text) {
        FUZZ_CHECK(!text.empty());
    };
};

void run_asr(const std::vector<std::optional<ws::ReadItem>>& frames) {
    if (frames.empty()) {
        return;
    }
    if (auto error = asr_first_reply(frames.front())) {
        FUZZ_CHECK(error->text().starts_with("ASR error on start: "), error->text());
        return;
    }
    Callbacks callbacks;
    AsrSentences sentences;
    std::size_t i = 1;
    for (bool streaming = true; streaming && i < frames.size(); ++i) {
        if (frames[i]) {
            streaming =
                asr_stream_frame(*frames[i], sentences, callbacks.on_final, callbacks.on_interim);
        }
    }
    for (; i < frames.size(); ++i) {
        if (frames[i] && !asr_final_frame(*frames[i], sentences, callbacks.on_final)) {
            break;
        }
    }
    FUZZ_CHECK(sentences.texts.size() == sentences.seen_ids.size());
    FUZZ_CHECK(callbacks.finals.size() <= sentences.texts.size());
    const std::string joined = sentences.joined();
    const std::string result = trim_unicode(joined);
    FUZZ_CHECK(trim_unicode(result) == result, result);
}

void run_polish(const std::vector<std::optional<ws::ReadItem>>& frames) {
    if (frames.empty()) {
        return;
    }
    (void)polish_first_reply_ready(frames.front());
    Callbacks callbacks;
    PolishState state;
    std::size_t i = 1;
    for (bool streaming = true; streaming && i < frames.size(); ++i) {
        if (frames[i]) {
            streaming =
                polish_stream_frame(*frames[i], state, callbacks.on_final, callbacks.on_interim);
        }
    }
    for (; i < frames.size(); ++i) {
        if (frames[i] &&
            polish_final_frame(*frames[i], state, callbacks.on_final) != PolishFinalStep::GoOn) {
            break;
        }
    }
    FUZZ_CHECK(state.raw.size() <= state.seen_keys.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto frames = frames_of(input);
    run_asr(frames);
    run_polish(frames);

    // The readers' own helpers on raw bytes, which need not be UTF-8 or JSON.
    const std::string trimmed = trim_unicode(input);
    FUZZ_CHECK(input.find(trimmed) != std::string_view::npos);
    FUZZ_CHECK(trim_unicode(trimmed) == trimmed);
    const nlohmann::json message = parse_service_message(input);
    (void)polish_error_text(message);
    (void)int64_at(message, {"transcription", "start_time"});
    return 0;
}
