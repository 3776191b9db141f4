// The text of a pocketsphinx hypothesis as the recogniser's contract wants it.
//
// The 5prealpha search already leaves filler words out of its hypotheses and writes each
// word's base form (every hypothesis of the Debian model on its test recordings was
// plain words), but the dictionaries of other models name their fillers and variants in
// the forms below, and the segment list of the same search does hold them: the text is
// cleaned here rather than trusted.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::platform::pocketsphinx {

// The hypothesis' words one space apart, without filler words ("<s>", "</s>", "<sil>",
// "[NOISE]", "++UH++") and without the marks of alternative pronunciations
// ("read(2)" -> "read"). Empty for the empty or absent (null) hypothesis.
[[nodiscard]] std::string hypothesis_words(const char* hypothesis);

} // namespace quorvel::platform::pocketsphinx
