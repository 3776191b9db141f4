// The strict reader of settings.json (a hand-edited file) and of the "settings" argument.
//
// Holds for every input: no crash, no exception escapes, an error carries a message, and a
// record that reads prints, in both forms, to a text that reads back to the same record.
// Whatever the text reader takes, the argument reader takes from the same JSON value.
#include "fuzz/support/fuzz_check.h"
#include "src/data/settings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Result<AppSettings> parsed = parse_settings_json(text);
    if (!parsed) {
        FUZZ_CHECK(!parsed.error().text().empty());
        return 0;
    }

    const std::string pretty = serialize_settings_pretty(*parsed);
    const Result<AppSettings> from_pretty = parse_settings_json(pretty);
    FUZZ_CHECK(from_pretty.has_value(), pretty);
    FUZZ_CHECK(*from_pretty == *parsed, pretty);
    FUZZ_CHECK(serialize_settings_pretty(*from_pretty) == pretty, pretty);

    const std::string compact = serialize_settings_compact(*parsed);
    const Result<AppSettings> from_compact = parse_settings_json(compact);
    FUZZ_CHECK(from_compact.has_value(), compact);
    FUZZ_CHECK(*from_compact == *parsed, compact);

    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    FUZZ_CHECK(!value.is_discarded(), "the settings reader took text the JSON reader refuses");
    const Result<AppSettings> from_value = parse_settings_argument(value);
    FUZZ_CHECK(from_value.has_value(), from_value ? "" : from_value.error().text());
    FUZZ_CHECK(*from_value == *parsed, compact);
    return 0;
}
