// Shortcut texts: the dictation and web-page shortcuts of a hand-edited settings file, and
// what the settings page captured.
//
// Holds for every input: no crash, no exception escapes, an error carries a message; a text
// that parses names one key and known modifiers, and its printed form parses to the same
// shortcut and prints the same again.
#include "fuzz/support/fuzz_check.h"
#include "shell/global_shortcut.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace quorvel::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_shortcut(text);
    if (!parsed) {
        FUZZ_CHECK(!parsed.error().text().empty());
        return 0;
    }
    FUZZ_CHECK(parsed->keysym != 0);
    FUZZ_CHECK((parsed->modifiers & ~(MOD_CTRL | MOD_SHIFT | MOD_ALT | MOD_SUPER | MOD_ALTGR)) ==
               0);

    const std::string printed = parsed->text();
    const auto again = parse_shortcut(printed);
    FUZZ_CHECK(again.has_value(),
               printed + " does not parse: " + (again ? std::string() : again.error().text()));
    FUZZ_CHECK(*again == *parsed, printed);
    FUZZ_CHECK(again->text() == printed, printed);
    return 0;
}
