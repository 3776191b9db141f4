#include "src/transcribe/sentence_text.h"

#include <cctype>

namespace quorvel {

namespace {

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// "i" alone or before an apostrophe: the pronoun.
bool is_pronoun_i(std::string_view word) {
    return word == "i" || (word.size() > 1 && word[0] == 'i' && word[1] == '\'');
}

std::string written_words(std::string_view words) {
    std::string text;
    std::size_t at = 0;
    while (at < words.size()) {
        while (at < words.size() && is_space(words[at])) {
            ++at;
        }
        const std::size_t start = at;
        while (at < words.size() && !is_space(words[at])) {
            ++at;
        }
        if (start == at) {
            break;
        }
        std::string word(words.substr(start, at - start));
        if (is_pronoun_i(word)) {
            word[0] = 'I';
        }
        if (!text.empty()) {
            text += ' ';
        }
        text += word;
    }
    if (!text.empty()) {
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    }
    return text;
}

} // namespace

std::string written_sentence(std::string_view words) {
    std::string text = written_words(words);
    if (!text.empty()) {
        text += '.';
    }
    return text;
}

std::string written_partial(std::string_view words) {
    return written_words(words);
}

std::string joined_sentences(const std::vector<std::string>& sentences) {
    std::string text;
    for (const std::string& sentence : sentences) {
        if (sentence.empty()) {
            continue;
        }
        if (!text.empty()) {
            text += ' ';
        }
        text += sentence;
    }
    return text;
}

} // namespace quorvel
