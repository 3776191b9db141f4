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
    static const std::array<std::pair<const char*, std::uint32_t>, 48> NAMED{{
        {"space", XK_space},
        {"tab", XK_Tab},
        {"enter", XK_Return},
        {"return", XK_Return},
        {"escape", XK_Escape},
        {"esc", XK_Escape},
        {"backspace", XK_BackSpace},
        {"delete", XK_Delete},
        {"del", XK_Delete},
        {"insert", XK_Insert},
        {"up", XK_Up},
        {"down", XK_Down},
        {"left", XK_Left},
        {"right", XK_Right},
        {"arrowup", XK_Up},
        {"arrowdown", XK_Down},
        {"arrowleft", XK_Left},
        {"arrowright", XK_Right},
        {"home", XK_Home},
        {"end", XK_End},
        {"pageup", XK_Prior},
        {"pagedown", XK_Next},
        {"-", XK_minus},
        {"minus", XK_minus},
        {"=", XK_equal},
        {"equal", XK_equal},
        {"[", XK_bracketleft},
        {"bracketleft", XK_bracketleft},
        {"]", XK_bracketright},
        {"bracketright", XK_bracketright},
        {"\\", XK_backslash},
        {"backslash", XK_backslash},
        {";", XK_semicolon},
        {"semicolon", XK_semicolon},
        {"'", XK_apostrophe},
        {"quote", XK_apostrophe},
        {",", XK_comma},
        {"comma", XK_comma},
        {".", XK_period},
        {"period", XK_period},
        {"/", XK_slash},
        {"slash", XK_slash},
        {"`", XK_grave},
        {"backquote", XK_grave},
        {"printscreen", XK_Print},
        {"pause", XK_Pause},
        {"capslock", XK_Caps_Lock},
        {"numlock", XK_Num_Lock},
    }};
    for (const auto& [text, sym] : NAMED) {
        if (name == text) {
            return sym;
        }
    }
    return std::nullopt;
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
    const char* name = XKeysymToString(KeySym(keysym));
    std::string key = name != nullptr ? name : fmt::format("0x{:x}", keysym);
    if (key.size() == 1) {
        key[0] = char(std::toupper(static_cast<unsigned char>(key[0])));
    }
    return out + key;
}

} // namespace quorvel::shell
