#include "src/transcribe/messages.h"

#include "platform/common/utf8.h"

#include <limits>

namespace quorvel {

using nlohmann::json;

// nlohmann::json keeps object members in a std::map<std::string, ...>, whose order is
// char_traits<char>::lt: bytes compared as unsigned char, i.e. ascending byte order at
// every level, which is what the services expect of every message.

std::string start_transcription_json(const std::string& trace_id) {
    json message = {{"header", {{"event", "StartTranscription"}, {"trace_id", trace_id}}},
                    {"payload", {{"format", "pcm"}, {"sample_rate", 16000}}}};
    return message.dump();
}

std::string stop_transcription_json(const std::string& trace_id) {
    json message = {{"header", {{"event", "StopTranscription"}, {"trace_id", trace_id}}}};
    return message.dump();
}

std::string session_create_json() {
    json message = {{"session",
                     {{"enable_partial", true},
                      {"model", "paraformer-realtime-v2"},
                      {"params", {{"format", "pcm"}, {"sample_rate", 16000}}}}},
                    {"type", "session.create"}};
    return message.dump();
}

std::string audio_append_json(const std::string& base64_audio) {
    // The one message per chunk: built by hand to spare a JSON tree per 128 ms of audio.
    // Base64 needs no escaping.
    std::string out;
    out.reserve(base64_audio.size() + 40);
    out += R"({"audio":")";
    out += base64_audio;
    out += R"(","type":"audio.append"})";
    return out;
}

std::string audio_commit_json() {
    return json{{"type", "audio.commit"}}.dump();
}

json parse_service_message(std::string_view text) {
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        return nullptr;
    }
    return parsed;
}

namespace {

const json* value_at(const json& message, std::initializer_list<std::string_view> path) {
    const json* node = &message;
    for (std::string_view key : path) {
        if (!node->is_object()) {
            return nullptr;
        }
        auto it = node->find(key);
        if (it == node->end()) {
            return nullptr;
        }
        node = &*it;
    }
    return node;
}

} // namespace

std::optional<std::string> string_at(const json& message,
                                     std::initializer_list<std::string_view> path) {
    const json* node = value_at(message, path);
    if (!node || !node->is_string()) {
        return std::nullopt;
    }
    return node->get<std::string>();
}

std::int64_t int64_at(const json& message, std::initializer_list<std::string_view> path) {
    const json* node = value_at(message, path);
    if (!node) {
        return 0;
    }
    if (node->is_number_unsigned()) {
        const auto value = node->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return 0;
        }
        return static_cast<std::int64_t>(value);
    }
    if (node->is_number_integer()) {
        return node->get<std::int64_t>();
    }
    return 0;
}

std::optional<std::string> asr_event(const json& message) {
    return string_at(message, {"event"});
}

bool is_polish_error_type(const std::string& type) {
    return type == "Error" || type == "error" || type == "Failed";
}

bool is_polish_completion_type(const std::string& type) {
    return type == "session.completed" || type == "session.end";
}

std::string polish_message_type(const json& message) {
    if (auto type = string_at(message, {"type"})) {
        return *type;
    }
    if (auto event = string_at(message, {"event"})) {
        return *event;
    }
    return {};
}

std::string polish_error_text(const json& message) {
    for (auto text : {string_at(message, {"msg"}), string_at(message, {"message"}),
                      string_at(message, {"polish", "error"}), string_at(message, {"error"})}) {
        if (text) {
            return *text;
        }
    }
    return "Unknown polish error";
}

namespace {

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

bool is_white_space(const Utf8Char& c) {
    return c.well_formed && is_unicode_white_space(c.value);
}

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xc0) == 0x80;
}

} // namespace

std::string trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Char c = next_utf8_char(text, begin);
        if (!is_white_space(c)) {
            break;
        }
        begin += c.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(text[start])) {
            --start;
        }
        const Utf8Char c = next_utf8_char(text, start);
        if (!is_white_space(c) || c.length != end - start) {
            break;
        }
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

} // namespace quorvel
