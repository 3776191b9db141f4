// Word error between what was said and what a recogniser wrote: the fewest words to
// substitute, insert or delete (word-level Levenshtein distance), counted against the
// number of words said. Words are split on white space and compared as they are: the
// caller writes both texts the same way (the recogniser's lower case).
//
// Header only: the recogniser's benchmark and its tests share it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

struct WordErrors {
    std::size_t edits = 0;           // substitutions + insertions + deletions
    std::size_t reference_words = 0; // words said

    // edits / reference words (an insertion-only hypothesis of nothing said counts all).
    [[nodiscard]] double rate() const {
        if (reference_words == 0) {
            return edits == 0 ? 0.0 : 1.0;
        }
        return static_cast<double>(edits) / static_cast<double>(reference_words);
    }
    WordErrors& operator+=(const WordErrors& other) {
        edits += other.edits;
        reference_words += other.reference_words;
        return *this;
    }
};

inline std::vector<std::string> split_words(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

inline WordErrors word_errors(std::string_view reference, std::string_view hypothesis) {
    const std::vector<std::string> said = split_words(reference);
    const std::vector<std::string> written = split_words(hypothesis);
    // One row of the edit-distance table at a time: distances from said[0..i) to every
    // prefix of written.
    std::vector<std::size_t> row(written.size() + 1);
    for (std::size_t j = 0; j < row.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= said.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= written.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t substitution = diagonal + (said[i - 1] == written[j - 1] ? 0 : 1);
            row[j] = std::min({substitution, above + 1, row[j - 1] + 1});
            diagonal = above;
        }
    }
    return WordErrors{row.back(), said.size()};
}

} // namespace quorvel::test
