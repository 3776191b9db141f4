// Small writers for the exact JSON texts the program stores and sends (settings.json, the
// settings reply, the history list). Written by hand because those texts are fixed to the
// byte: keys in field order (nlohmann::json sorts them), numbers in the shortest
// round-trip form with ".0" for whole values and exponents without "+" or leading zeros
// (nlohmann writes 1e-7 as "1e-07"), and these string escapes. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::json_text {

// Appends `text` as a JSON string: \" \\ \b \f \n \r \t by name, other control characters
// as \u00xx (lower-case hex), every other byte (UTF-8 included) unchanged.
void append_string(std::string& out, std::string_view text);

// Appends the decimal text of `value`.
void append_int(std::string& out, int64_t value);

// Appends the shortest decimal text that reads back to `value`, in the layout of Ryu's
// "pretty" format: 0.5, 1.0, 0.25, 1e-7, 1.5e300, 12340000000.0. Not finite: "null".
void append_double(std::string& out, double value);

// How the JSON readers' errors name a value they did not expect (serde's wording): null,
// boolean `true`, integer `5`, floating point `7.0` (the number as append_double writes
// it), string "x" (JSON-escaped; invalid UTF-8 replaced, since a caller-built value may
// hold it), sequence, map.
std::string describe(const nlohmann::json& value);

} // namespace quorvel::json_text
