// The settings record and settings.json.
//
// Reading: nlohmann-json parses the text; a parse callback catches a field name given twice
// (its DOM would silently keep the last one), a byte-order mark and NUL bytes are refused
// before parsing (its lexer would skip the one and stop at the other), and the value checks
// below apply the field types. Its lexer
// already allows exactly space, tab, CR and LF as whitespace and refuses trailing text.
//
// Writing: every load-change-write of this process runs under one lock (update_settings),
// and the file is replaced atomically (a temporary file in the data folder, renamed over
// settings.json), so no reader sees half a file and no writer here undoes another's field.
#include "src/data/settings.h"

#include "build_config.h"
#include "platform/log/log_file.h"
#include "src/data/data_dir.h"
#include "src/data/json_text.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

using nlohmann::json;

constexpr int FIELD_COUNT = 13;

constexpr std::array<std::string_view, FIELD_COUNT> FIELD_NAMES = {
    "language",      "shortcut",     "sound_enabled", "overlay_rx",      "overlay_ry",
    "polish_mode",   "web_shortcut", "web_url",       "launch_at_login", "direct_typing",
    "server_region", "ui_language",  "ptt_key",
};

// The one lock of every settings writer in this process.
std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}

Error invalid_type(const json& value, std::string_view expected) {
    return Error(
        fmt::format("invalid type: {}, expected {}", json_text::describe(value), expected));
}

[[nodiscard]] Status set_text(std::string& field, const json& value) {
    if (!value.is_string()) {
        return std::unexpected(invalid_type(value, "a string"));
    }
    field = value.get_ref<const std::string&>();
    return {};
}

[[nodiscard]] Status set_bool(bool& field, const json& value) {
    if (!value.is_boolean()) {
        return std::unexpected(invalid_type(value, "a boolean"));
    }
    field = value.get<bool>();
    return {};
}

[[nodiscard]] Status set_fraction(std::optional<double>& field, const json& value) {
    if (value.is_null()) {
        field.reset();
    } else if (value.is_number()) {
        field = value.get<double>();
    } else {
        return std::unexpected(invalid_type(value, "f64"));
    }
    return {};
}

// Field number 1..13 in declaration order.
[[nodiscard]] Status set_field(AppSettings& s, int field, const json& value) {
    switch (field) {
    case 1:
        return set_text(s.language, value);
    case 2:
        return set_text(s.shortcut, value);
    case 3:
        return set_bool(s.sound_enabled, value);
    case 4:
        return set_fraction(s.overlay_rx, value);
    case 5:
        return set_fraction(s.overlay_ry, value);
    case 6:
        return set_bool(s.polish_mode, value);
    case 7:
        return set_text(s.web_shortcut, value);
    case 8:
        return set_text(s.web_url, value);
    case 9:
        return set_bool(s.launch_at_login, value);
    case 10:
        return set_bool(s.direct_typing, value);
    case 11:
        return set_text(s.server_region, value);
    case 12:
        return set_text(s.ui_language, value);
    case 13:
        return set_text(s.ptt_key, value);
    }
    return {};
}

void append_fraction(std::string& out, const std::optional<double>& value) {
    if (value) {
        json_text::append_double(out, *value);
    } else {
        out.append("null");
    }
}

void append_value(std::string& out, const AppSettings& s, int field) {
    auto text = [&](const std::string& v) {
        json_text::append_string(out, v);
    };
    auto boolean = [&](bool v) {
        out.append(v ? "true" : "false");
    };
    switch (field) {
    case 1:
        return text(s.language);
    case 2:
        return text(s.shortcut);
    case 3:
        return boolean(s.sound_enabled);
    case 4:
        return append_fraction(out, s.overlay_rx);
    case 5:
        return append_fraction(out, s.overlay_ry);
    case 6:
        return boolean(s.polish_mode);
    case 7:
        return text(s.web_shortcut);
    case 8:
        return text(s.web_url);
    case 9:
        return boolean(s.launch_at_login);
    case 10:
        return boolean(s.direct_typing);
    case 11:
        return text(s.server_region);
    case 12:
        return text(s.ui_language);
    case 13:
        return text(s.ptt_key);
    }
}

std::string serialize(const AppSettings& s, bool pretty) {
    std::string out;
    out.reserve(512);
    out.append(pretty ? "{\n" : "{");
    for (int field = 1; field <= FIELD_COUNT; ++field) {
        if (field > 1) {
            out.append(pretty ? ",\n" : ",");
        }
        if (pretty) {
            out.append("  ");
        }
        json_text::append_string(out, FIELD_NAMES[field - 1]);
        out.append(pretty ? ": " : ":");
        append_value(out, s, field);
    }
    out.append(pretty ? "\n}" : "}");
    return out;
}

struct DuplicateField {
    std::string name;
};

std::filesystem::path settings_path(const std::filesystem::path& data_dir) {
    return data_dir / "settings.json";
}

bool read_file(const std::filesystem::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buf[8192];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

// Whole-file replacement; every failure is silent. Caller holds settings_mutex().
void write_settings_locked(const AppSettings& settings) {
    const std::filesystem::path dir = resolve_data_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path target = settings_path(dir);
    // A settings.json the user made read-only stays as it is (a plain truncate-and-write
    // would fail there; a rename would not, so ask first).
    if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) {
        return;
    }
    const std::string text = serialize_settings_pretty(settings);

    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temp =
        dir / fmt::format(".settings.json.{}.{}.tmp", ::getpid(), counter.fetch_add(1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return;
    }
    const bool written = log::write_all(fd, text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
    }
}

} // namespace

AppSettings AppSettings::defaults() {
    AppSettings s;
    s.web_url = std::string(default_web_url());
    return s;
}

std::string_view default_web_url() {
    return build_config::DEFAULT_WEB_URL;
}

std::optional<int> match_settings_field(std::string_view key) {
    for (int i = 0; i < FIELD_COUNT; ++i) {
        if (FIELD_NAMES[i] == key) {
            return i + 1;
        }
    }
    return std::nullopt;
}

Result<AppSettings> parse_settings_argument(const json& value) {
    AppSettings s = AppSettings::defaults();
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            if (auto field = match_settings_field(key)) {
                if (auto ok = set_field(s, *field, item); !ok) {
                    return std::unexpected(ok.error());
                }
            }
        }
        return s;
    }
    if (value.is_array()) {
        if (value.size() > FIELD_COUNT) {
            return fail(fmt::format("invalid length {}, expected at most {} elements in "
                                    "struct AppSettings",
                                    value.size(), FIELD_COUNT));
        }
        int field = 1;
        for (const auto& item : value) {
            if (auto ok = set_field(s, field++, item); !ok) {
                return std::unexpected(ok.error());
            }
        }
        return s;
    }
    return std::unexpected(invalid_type(value, "struct AppSettings"));
}

Result<AppSettings> parse_settings_json(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        return fail("expected value at line 1 column 1");
    }
    // The lexer takes a NUL byte for the end of the input, which would let "{}\0junk" pass;
    // a raw NUL is never valid JSON, not even inside a string.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return fail(fmt::format("invalid character NUL at byte {}", nul));
    }
    std::bitset<FIELD_COUNT + 1> seen;
    auto on_event = [&seen](int depth, json::parse_event_t event, json& parsed) {
        // Depth 1 keys are the top-level object's own keys.
        if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (auto field = match_settings_field(key)) {
                if (seen.test(*field)) {
                    throw DuplicateField{key};
                }
                seen.set(*field);
            }
        }
        return true;
    };
    json value;
    try {
        value = json::parse(text.begin(), text.end(), on_event);
    } catch (const DuplicateField& d) {
        return fail(fmt::format("duplicate field `{}`", d.name));
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    return parse_settings_argument(value);
}

std::string serialize_settings_pretty(const AppSettings& settings) {
    return serialize(settings, true);
}

std::string serialize_settings_compact(const AppSettings& settings) {
    return serialize(settings, false);
}

AppSettings load_settings() {
    std::string text;
    if (!read_file(settings_path(resolve_data_dir()), text)) {
        return AppSettings::defaults();
    }
    auto parsed = parse_settings_json(text);
    return parsed ? std::move(*parsed) : AppSettings::defaults();
}

void write_settings(const AppSettings& settings) {
    std::lock_guard lock(settings_mutex());
    write_settings_locked(settings);
}

AppSettings update_settings(const std::function<void(AppSettings&)>& change) {
    std::lock_guard lock(settings_mutex());
    AppSettings settings = load_settings();
    change(settings);
    write_settings_locked(settings);
    return settings;
}

} // namespace quorvel
