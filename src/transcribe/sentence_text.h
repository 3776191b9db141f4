// The words of a recogniser written as a user expects to read them. An on-device model
// gives lower-case words without punctuation; a sentence here starts with a capital
// letter, writes the pronoun "i" (and its contractions: "i'm", "i'll") as "I", and ends
// with a full stop. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// "go forward ten meters" -> "Go forward ten meters."; the empty text stays empty. White
// space between words becomes one space.
std::string written_sentence(std::string_view words);

// A partial text while the user still speaks: as written_sentence, without the full stop.
std::string written_partial(std::string_view words);

// The sentences as one text: one space between two sentences.
std::string joined_sentences(const std::vector<std::string>& sentences);

} // namespace quorvel
