// The JSON messages of the speech-recognition and polishing protocols, and the rules for
// reading the service's messages.
//
// Written messages are compact with the keys of every object in ascending byte order.
// Read messages: text that is not valid JSON counts as null, and a field counts only when
// it has the expected JSON type. Plain functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel {

std::string start_transcription_json(const std::string& trace_id);
std::string stop_transcription_json(const std::string& trace_id);
std::string session_create_json();
std::string audio_append_json(const std::string& base64_audio);
std::string audio_commit_json();

// Never throws: invalid JSON gives null.
nlohmann::json parse_service_message(std::string_view text);

// The value at the path when every step is an object member and the last is a string.
std::optional<std::string> string_at(const nlohmann::json& message,
                                     std::initializer_list<std::string_view> path);
// The value at the path when it is an integer within signed 64 bits, else 0.
std::int64_t int64_at(const nlohmann::json& message, std::initializer_list<std::string_view> path);

// Speech recognition: the top-level `event`, or nothing.
std::optional<std::string> asr_event(const nlohmann::json& message);
// Polishing: `type` when a string, else `event` when a string, else "".
std::string polish_message_type(const nlohmann::json& message);
// Polishing types that end a session: an error ("Error", "error", "Failed") and a
// completion ("session.completed", "session.end").
bool is_polish_error_type(const std::string& type);
bool is_polish_completion_type(const std::string& type);
// `msg`, `message`, `polish`.`error`, `error` (the first that is a string), else
// "Unknown polish error".
std::string polish_error_text(const nlohmann::json& message);

// Leading and trailing white space as Unicode defines it (the White_Space property).
std::string trim_unicode(std::string_view text);

// Standard alphabet with "=" padding, no line breaks.
std::string base64_encode(const std::uint8_t* bytes, std::size_t size);

} // namespace quorvel
