// Shortcut texts -> modifiers + X keysym. Pure; no X connection needed.
#include "shell/global_shortcut.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#undef Status // Xlib's macro would rename our Status type

#include <algorithm>
#include <array>
#include <cctype>
#include <fmt/format.h>
#include <string>
#include <utility>

namespace quorvel::shell {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string trim(std::string_view text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// The named keys, compared without letter case; the first name of a keysym is the one
// Shortcut::text() prints, so that every printed shortcut parses back to itself.
constexpr std::array<std::pair<const char*, std::uint32_t>, 48> NAMED_KEYS{{
    {"Space", XK_space},
    {"Tab", XK_Tab},
    {"Enter", XK_Return},
    {"Return", XK_Return},
    {"Escape", XK_Escape},
    {"Esc", XK_Escape},
    {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete},
    {"Del", XK_Delete},
    {"Insert", XK_Insert},
    {"Up", XK_Up},
    {"Down", XK_Down},
    {"Left", XK_Left},
    {"Right", XK_Right},
    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Prior},
    {"PageDown", XK_Next},
    {"-", XK_minus},
    {"Minus", XK_minus},
    {"=", XK_equal},
    {"Equal", XK_equal},
    {"[", XK_bracketleft},
    {"BracketLeft", XK_bracketleft},
    {"]", XK_bracketright},
    {"BracketRight", XK_bracketright},
    {"\\", XK_backslash},
    {"Backslash", XK_backslash},
    {";", XK_semicolon},
    {"Semicolon", XK_semicolon},
    {"'", XK_apostrophe},
    {"Quote", XK_apostrophe},
    {",", XK_comma},
    {"Comma", XK_comma},
    {".", XK_period},
    {"Period", XK_period},
    {"/", XK_slash},
    {"Slash", XK_slash},
    {"`", XK_grave},
    {"Backquote", XK_grave},
    {"PrintScreen", XK_Print},
    {"Pause", XK_Pause},
    {"CapsLock", XK_Caps_Lock},
    {"NumLock", XK_Num_Lock},
}};

std::optional<std::uint32_t> modifier_of(const std::string& name) {
    static const std::array<std::pair<const char*, std::uint32_t>, 13> MODIFIERS{{
        {"cmdorctrl", MOD_CTRL},
        {"commandorcontrol", MOD_CTRL},
        {"cmdorcontrol", MOD_CTRL},
        {"commandorctrl", MOD_CTRL},
        {"ctrl", MOD_CTRL},
        {"control", MOD_CTRL},
        {"shift", MOD_SHIFT},
        {"alt", MOD_ALT},
        {"option", MOD_ALT},
        {"altgr", MOD_ALTGR},
        {"super", MOD_SUPER},
        {"meta", MOD_SUPER},
        {"cmd", MOD_SUPER},
    }};
    if (name == "command") {
        return MOD_SUPER;
    }
    for (const auto& [text, bit] : MODIFIERS) {
        if (name == text) {
            return bit;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> keysym_of(const std::string& raw) {
    const std::string name = lower(raw);
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= 'a' && c <= 'z') {
            return XK_a + std::uint32_t(c - 'a');
        }
        if (c >= '0' && c <= '9') {
            return XK_0 + std::uint32_t(c - '0');
        }
    }
    // Physical key codes as pages report them: KeyA, Digit7.
    if (name.size() == 4 && name.starts_with("key") &&
        std::isalpha(static_cast<unsigned char>(name[3]))) {
        return XK_a + std::uint32_t(name[3] - 'a');
    }
    if (name.size() == 6 && name.starts_with("digit") &&
        std::isdigit(static_cast<unsigned char>(name[5]))) {
        return XK_0 + std::uint32_t(name[5] - '0');
    }
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
        std::all_of(name.begin() + 1, name.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        const int n = std::stoi(name.substr(1));
        if (n >= 1 && n <= 24) {
            return XK_F1 + std::uint32_t(n - 1);
        }
        return std::nullopt;
    }
    for (const auto& [text, sym] : NAMED_KEYS) {
        if (name == lower(text)) {
            return sym;
        }
    }
    return std::nullopt;
}

// The name that keysym_of() reads back as `keysym`.
std::string key_name(std::uint32_t keysym) {
    if (keysym >= XK_a && keysym <= XK_z) {
        return std::string(1, char('A' + (keysym - XK_a)));
    }
    if (keysym >= XK_0 && keysym <= XK_9) {
        return std::string(1, char('0' + (keysym - XK_0)));
    }
    if (keysym >= XK_F1 && keysym <= XK_F24) {
        return fmt::format("F{}", keysym - XK_F1 + 1);
    }
    for (const auto& [text, sym] : NAMED_KEYS) {
        if (sym == keysym) {
            return text;
        }
    }
    // Not a key of the notation: X's own name, for messages only.
    const char* name = XKeysymToString(KeySym(keysym));
    return name != nullptr ? name : fmt::format("0x{:x}", keysym);
}

} // namespace

Result<Shortcut> parse_shortcut(std::string_view text) {
    const std::string whole = trim(text);
    if (whole.empty()) {
        return fail("Empty shortcut");
    }
    // Split on "+", but a trailing "+" after a separator is the plus key itself
    // ("Ctrl++" is not supported; the pages never produce it).
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto plus = whole.find('+', start);
        parts.push_back(trim(std::string_view(whole).substr(start, plus - start)));
        if (plus == std::string::npos) {
            break;
        }
        start = plus + 1;
    }
    Shortcut shortcut;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].empty()) {
            return fail(fmt::format("Empty part in shortcut \"{}\"", whole));
        }
        auto bit = modifier_of(lower(parts[i]));
        if (!bit) {
            return fail(fmt::format("Unknown modifier \"{}\" in shortcut \"{}\"", parts[i], whole));
        }
        if ((shortcut.modifiers & *bit) != 0) {
            return fail(
                fmt::format("Modifier \"{}\" repeated in shortcut \"{}\"", parts[i], whole));
        }
        shortcut.modifiers |= *bit;
    }
    const std::string& key = parts.back();
    if (key.empty()) {
        return fail(fmt::format("No key in shortcut \"{}\"", whole));
    }
    if (modifier_of(lower(key))) {
        return fail(fmt::format("No key in shortcut \"{}\": it ends with a modifier", whole));
    }
    auto sym = keysym_of(key);
    if (!sym) {
        return fail(fmt::format("Unknown key \"{}\" in shortcut \"{}\"", key, whole));
    }
    shortcut.keysym = *sym;
    return shortcut;
}

std::string Shortcut::text() const {
    std::string out;
    if ((modifiers & MOD_CTRL) != 0) {
        out += "Ctrl+";
    }
    if ((modifiers & MOD_SHIFT) != 0) {
        out += "Shift+";
    }
    if ((modifiers & MOD_ALT) != 0) {
        out += "Alt+";
    }
    if ((modifiers & MOD_ALTGR) != 0) {
        out += "AltGr+";
    }
    if ((modifiers & MOD_SUPER) != 0) {
        out += "Super+";
    }
    return out + key_name(keysym);
}

} // namespace quorvel::shell
