#include "platform/recognizer/pocketsphinx_words.h"

#include <sstream>

namespace quorvel::platform::pocketsphinx {
namespace {

bool enclosed(std::string_view word, std::string_view open, std::string_view close) {
    return word.size() >= open.size() + close.size() && word.starts_with(open) &&
           word.ends_with(close);
}

bool is_filler(std::string_view word) {
    return enclosed(word, "<", ">") || enclosed(word, "[", "]") || enclosed(word, "++", "++");
}

// "read(2)" -> "read"; a word that only looks like one ("(2)") stays.
std::string_view base_form(std::string_view word) {
    if (!word.ends_with(')')) {
        return word;
    }
    const auto open = word.rfind('(');
    if (open == std::string_view::npos || open == 0 || open + 2 >= word.size()) {
        return word;
    }
    const std::string_view mark = word.substr(open + 1, word.size() - open - 2);
    if (mark.find_first_not_of("0123456789") != std::string_view::npos) {
        return word;
    }
    return word.substr(0, open);
}

} // namespace

std::string hypothesis_words(const char* hypothesis) {
    if (hypothesis == nullptr) {
        return {};
    }
    std::istringstream in{std::string(hypothesis)};
    std::string text;
    for (std::string word; in >> word;) {
        if (is_filler(word)) {
            continue;
        }
        if (!text.empty()) {
            text += ' ';
        }
        text += base_form(word);
    }
    return text;
}

} // namespace quorvel::platform::pocketsphinx
