// How the streaming speech-recognition session reads the service's frames: the first reply,
// each frame while audio streams, each frame of the final phase after the stop message.
//
// Contract: plain functions over the session's own state, called on the session's task one
// frame at a time, in the order the frames arrived. They log and call the callbacks; they
// never touch the connection (the client answers pings by itself) and never throw: a text
// frame that is not JSON counts as null and carries no event.
#pragma once

#include "platform/common/error.h"
#include "platform/websocket/websocket.h"
#include "src/transcribe/options.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

// Final sentences across both phases: one set of ids serves streaming and the final
// phase, so a sentence repeated after the stop is still dropped.
struct AsrSentences {
    std::vector<std::string> texts; // as received, not trimmed
    std::set<std::string> seen_ids;

    void on_sentence_end(const nlohmann::json& message, bool final_phase,
                         const TranscriptCallback& on_final);
    [[nodiscard]] std::string joined() const;
};

// What the first reply (or its absence: the wait ran out) means: go on, or fail with this.
[[nodiscard]] std::optional<Error>
asr_first_reply(const std::optional<platform::ws::ReadItem>& item);

// One service frame while streaming; false when streaming ends.
bool asr_stream_frame(const platform::ws::ReadItem& item, AsrSentences& sentences,
                      const TranscriptCallback& on_final, const TranscriptCallback& on_interim);

// One frame of the final phase; false when the phase ends.
bool asr_final_frame(const platform::ws::ReadItem& item, AsrSentences& sentences,
                     const TranscriptCallback& on_final);

} // namespace quorvel
