// How the streaming polishing session reads the service's frames: the first reply, each
// frame while audio streams, each frame of the final phase after the commit.
//
// Contract: as asr_frames.h: plain functions over the session's own state, called on the
// session's task one frame at a time, in order; they log and call the callbacks, never
// touch the connection and never throw.
#pragma once

#include "platform/websocket/websocket.h"
#include "src/transcribe/options.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace quorvel {

struct PolishState {
    std::string polished;
    std::vector<std::string> raw;
    std::string unpolished;
    std::set<std::string> seen_keys; // one set for both phases

    [[nodiscard]] std::string raw_joined() const;
    void on_result(const nlohmann::json& message, bool final_phase);
    void on_transcription_final(const nlohmann::json& message, bool final_phase,
                                const TranscriptCallback& on_final);
};

// How one reader of polishing frames logs a text frame: the readers (the stream, its final
// phase, the whole recording) differ only in their words.
struct PolishWords {
    fmt::format_string<const std::string&> response;
    fmt::format_string<const std::string&, const std::string&> service_error;
    std::string_view completed;
};

// A text frame of the polishing service, parsed and logged: its type and message, and
// whether it ends the reading (a service error, or the session's completion).
struct PolishReading {
    enum class Verdict { Message, ServiceError, Completed };
    Verdict verdict = Verdict::Message;
    std::string type;
    nlohmann::json message;
};
[[nodiscard]] PolishReading read_polish_text(const std::string& data, const PolishWords& words);

// The first reply only decides whether the service confirmed the session.
[[nodiscard]] bool polish_first_reply_ready(const std::optional<platform::ws::ReadItem>& item);

// One service frame while streaming; false when streaming ends.
bool polish_stream_frame(const platform::ws::ReadItem& item, PolishState& state,
                         const TranscriptCallback& on_final, const TranscriptCallback& on_interim);

enum class PolishFinalStep { GoOn, End, Completed };

// One frame of the final phase.
PolishFinalStep polish_final_frame(const platform::ws::ReadItem& item, PolishState& state,
                                   const TranscriptCallback& on_final);

} // namespace quorvel
