// Decoding a recording as a dictation session decodes a microphone's audio: 20 ms at a
// time, a sentence ending wherever feed() says speech paused and the last one at the end.
// The recogniser's tests and benchmarks share it. Header only.
#pragma once

#include "platform/recognizer/recognizer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorvel::test {

inline constexpr std::size_t SESSION_CHUNK = 320; // 20 ms

// The final text of every utterance that has one, in order; fed `chunk` samples at a time.
inline Result<std::vector<std::string>> decode_as_session(platform::Recognizer& recognizer,
                                                          std::span<const std::int16_t> samples,
                                                          std::size_t chunk = SESSION_CHUNK) {
    std::vector<std::string> sentences;
    auto end_sentence = [&]() -> Status {
        auto text = recognizer.end_utterance();
        if (!text) {
            return std::unexpected(text.error());
        }
        if (!text->empty()) {
            sentences.push_back(std::move(*text));
        }
        return {};
    };
    if (auto started = recognizer.start_utterance(); !started) {
        return std::unexpected(started.error());
    }
    bool heard = false;
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
        auto speech = recognizer.feed(samples.subspan(at, std::min(chunk, samples.size() - at)));
        if (!speech) {
            return std::unexpected(speech.error());
        }
        if (heard && !*speech) {
            if (auto ended = end_sentence(); !ended) {
                return std::unexpected(ended.error());
            }
            if (auto started = recognizer.start_utterance(); !started) {
                return std::unexpected(started.error());
            }
        }
        heard = *speech;
    }
    if (auto ended = end_sentence(); !ended) {
        return std::unexpected(ended.error());
    }
    return sentences;
}

// The sentences one space apart.
inline std::string joined_text(const std::vector<std::string>& sentences) {
    std::string text;
    for (const auto& sentence : sentences) {
        text += (text.empty() ? "" : " ") + sentence;
    }
    return text;
}

} // namespace quorvel::test
