#include "src/data/settings.h"

#include "src/data/json_text.h"
#include "tests/support/common/temp_home_test.h"

#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel {
namespace {

using test::read_file;
using test::write_file;

AppSettings with(const std::function<void(AppSettings&)>& change) {
    AppSettings s = AppSettings::defaults();
    change(s);
    return s;
}

// One row per reader case: the text, then either the record it gives or a part of the error.
struct ReaderCase {
    std::string name;
    std::string text;
    std::optional<AppSettings> expected;
    std::string error_part;
};

std::vector<ReaderCase> reader_cases() {
    const AppSettings d = AppSettings::defaults();
    auto ok = [](std::string name, std::string text, AppSettings s) {
        return ReaderCase{std::move(name), std::move(text), std::move(s), ""};
    };
    auto bad = [](std::string name, std::string text, std::string part = "") {
        return ReaderCase{std::move(name), std::move(text), std::nullopt, std::move(part)};
    };
    return {
        ok("empty object", "{}", d),
        ok("empty array", "[]", d),
        ok("allowed whitespace around", " \t\r\n{ }\n  \r\n", d),
        ok("one field", R"({"language":"en-us"})", with([](auto& s) { s.language = "en-us"; })),
        ok("unknown and near-miss keys skipped",
           R"({"language":"a","unknown":{"x":[1,{"y":null}]},"Language":5,"ptt_key ":1})",
           with([](auto& s) { s.language = "a"; })),
        ok("unknown key twice is no duplicate", R"({"zz":1,"zz":2})", d),
        ok("duplicate inside a skipped value", R"({"zz":{"language":1,"language":2}})", d),
        ok("integer overlay reads as float", R"({"overlay_rx":1})",
           with([](auto& s) { s.overlay_rx = 1.0; })),
        ok("overlay out of range taken as is", R"({"overlay_rx":-1,"overlay_ry":7.25e0})",
           with([](auto& s) {
               s.overlay_rx = -1.0;
               s.overlay_ry = 7.25;
           })),
        ok("overlay null is absent", R"({"overlay_rx":null,"overlay_ry":0.5})",
           with([](auto& s) { s.overlay_ry = 0.5; })),
        ok("huge integer overlay", R"({"overlay_rx":123456789012345678901234567890})",
           with([](auto& s) { s.overlay_rx = 1.2345678901234568e29; })),
        ok("escapes unescaped", R"({"language":"\u00e9\n\"\\\/","shortcut":"\ud83d\ude00"})",
           with([](auto& s) {
               s.language = "\xC3\xA9\n\"\\/";
               s.shortcut = "\xF0\x9F\x98\x80";
           })),
        ok("booleans", R"({"direct_typing":false,"sound_enabled":true,"polish_mode":true,
              "launch_at_login":true})",
           with([](auto& s) {
               s.direct_typing = false;
               s.sound_enabled = s.polish_mode = s.launch_at_login = true;
           })),
        ok("short array", R"(["en","Ctrl+K",true,0.5,null,true])", with([](auto& s) {
               s.language = "en";
               s.shortcut = "Ctrl+K";
               s.sound_enabled = true;
               s.overlay_rx = 0.5;
               s.polish_mode = true;
           })),
        ok("full array",
           R"(["a","b",false,null,1,false,"w","u",true,false,"global","en","RightAlt"])",
           with([](auto& s) {
               s.language = "a";
               s.shortcut = "b";
               s.overlay_ry = 1.0;
               s.web_shortcut = "w";
               s.web_url = "u";
               s.launch_at_login = true;
               s.direct_typing = false;
               s.server_region = "global";
               s.ui_language = "en";
               s.ptt_key = "RightAlt";
           })),
        bad("array of fourteen",
            R"(["a","b",false,null,1,false,"w","u",true,false,"global","en","RightAlt",1])",
            "struct AppSettings"),
        bad("text field null", R"({"language":null})", "invalid type: null, expected a string"),
        bad("text field number", R"({"ptt_key":1})", "expected a string"),
        bad("text field whole float", R"({"language":1.0})",
            "invalid type: floating point `1.0`, expected a string"),
        bad("bool field small float", R"({"sound_enabled":1e-7})",
            "invalid type: floating point `1e-7`, expected a boolean"),
        bad("null in array", "[null]", "expected a string"),
        bad("bool as string", R"({"language":"en","sound_enabled":"true"})", "expected a boolean"),
        bad("bool as number", R"({"sound_enabled":1})", "expected a boolean"),
        bad("overlay as string", R"({"overlay_rx":"0.5"})", "invalid type"),
        bad("overlay as bool", R"({"overlay_ry":true})", "invalid type"),
        bad("duplicate field", R"({"language":"a","language":"b"})", "duplicate field `language`"),
        bad("duplicate with valid values",
            R"({"overlay_rx":0.1,"sound_enabled":true,"overlay_rx":0.2})",
            "duplicate field `overlay_rx`"),
        bad("number", "5", "struct AppSettings"),
        bad("string", R"("x")", "struct AppSettings"),
        bad("null", "null", "struct AppSettings"),
        bad("bool", "true", "struct AppSettings"),
        bad("empty text", ""),
        bad("only whitespace", "  \n"),
        bad("byte-order mark", "\xEF\xBB\xBF{}"),
        bad("trailing text", "{} x"),
        bad("two values", "{}{}"),
        bad("form feed is no whitespace", "\f{}"),
        bad("vertical tab is no whitespace", "{}\v"),
        bad("no-break space is no whitespace", "{}\xC2\xA0"),
        bad("malformed skipped value", R"({"unknown": tru})"),
        bad("trailing comma", R"({"language":"x",})"),
        bad("comment", "// c\n{}"),
        bad("lone surrogate", R"({"language":"\ud800"})"),
        bad("invalid UTF-8 in a string", "{\"language\":\"\xFF\"}"),
        bad("invalid UTF-8 in a skipped key", "{\"\xC0\xAF\":1}"),
        bad("number out of range", R"({"overlay_rx":1e400})"),
        bad("single quotes", "{'language':'x'}"),
    };
}

TEST(SettingsReader, FollowsTheReaderRules) {
    for (const ReaderCase& c : reader_cases()) {
        SCOPED_TRACE(c.name);
        auto result = parse_settings_json(c.text);
        if (c.expected) {
            ASSERT_TRUE(result) << result.error().text();
            EXPECT_EQ(*result, *c.expected);
        } else {
            ASSERT_FALSE(result);
            EXPECT_FALSE(result.error().message.empty());
            EXPECT_NE(result.error().text().find(c.error_part), std::string::npos)
                << result.error().text();
        }
    }
}

TEST(SettingsReader, NulBytesAreNotWhitespace) {
    EXPECT_FALSE(parse_settings_json(std::string_view("{}\0", 3)));
    EXPECT_FALSE(parse_settings_json(std::string_view("\0{}", 3)));
    EXPECT_EQ(
        parse_settings_json(std::string_view("{\"language\":\"a\\u0000b\"}")).value().language,
        std::string("a\0b", 3));
}

TEST(SettingsReader, ArgumentFormFollowsTheSameRules) {
    using nlohmann::json;
    EXPECT_EQ(parse_settings_argument(json::object()).value(), AppSettings::defaults());
    EXPECT_EQ(parse_settings_argument(json::array({"en-us"})).value(),
              with([](auto& s) { s.language = "en-us"; }));
    EXPECT_EQ(parse_settings_argument(json{{"overlay_rx", 1}, {"zz", nullptr}}).value(),
              with([](auto& s) { s.overlay_rx = 1.0; }));
    for (const json& bad : {json(5), json("x"), json(nullptr)}) {
        auto r = parse_settings_argument(bad);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find("struct AppSettings"), std::string::npos);
    }
    EXPECT_FALSE(parse_settings_argument(json{{"language", nullptr}}));
    // A caller-built value with bytes that are not UTF-8 is an error, not an exception.
    EXPECT_FALSE(parse_settings_argument(json{{"sound_enabled", "\xFF"}}));
    EXPECT_FALSE(
        parse_settings_argument(json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})));
}

TEST(SettingsReader, UnexpectedValuesAreNamedInTheReadersWording) {
    using nlohmann::json;
    struct Case {
        json value;
        const char* text;
    };
    const Case cases[] = {
        {json(nullptr), "null"},
        {json(true), "boolean `true`"},
        {json(false), "boolean `false`"},
        {json(-5), "integer `-5`"},
        {json(18446744073709551615ULL), "integer `18446744073709551615`"},
        {json(7.0), "floating point `7.0`"},
        {json(5.5), "floating point `5.5`"},
        {json(1e-7), "floating point `1e-7`"},
        {json("x\"y"), "string \"x\\\"y\""},
        {json("\xFF"), "string \"\xEF\xBF\xBD\""},
        {json::array({1}), "sequence"},
        {json::object(), "map"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_text::describe(c.value), c.text);
    }
}

TEST(SettingsReader, FieldNamesMatchExactly) {
    const char* names[] = {"language",        "shortcut",      "sound_enabled", "overlay_rx",
                           "overlay_ry",      "polish_mode",   "web_shortcut",  "web_url",
                           "launch_at_login", "direct_typing", "server_region", "ui_language",
                           "ptt_key"};
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(match_settings_field(names[i]), i + 1);
    }
    for (const char* other : {"Language", "language ", "", "ptt", "PTT_KEY"}) {
        EXPECT_EQ(match_settings_field(other), std::nullopt) << other;
    }
    EXPECT_EQ(match_settings_field(std::string_view("language\0", 9)), std::nullopt);
}

const std::string DEFAULT_PRETTY = std::string("{\n"
                                               "  \"language\": \"auto\",\n"
                                               "  \"shortcut\": \"\",\n"
                                               "  \"sound_enabled\": false,\n"
                                               "  \"overlay_rx\": null,\n"
                                               "  \"overlay_ry\": null,\n"
                                               "  \"polish_mode\": false,\n"
                                               "  \"web_shortcut\": \"CmdOrCtrl+Shift+B\",\n"
                                               "  \"web_url\": \"") +
                                   std::string(default_web_url()) +
                                   "\",\n"
                                   "  \"launch_at_login\": false,\n"
                                   "  \"direct_typing\": true,\n"
                                   "  \"server_region\": \"default\",\n"
                                   "  \"ui_language\": \"zh-CN\",\n"
                                   "  \"ptt_key\": \"RightCtrl\"\n"
                                   "}";

TEST(SettingsWriter, PrettyFormOfTheDefaultsIsFifteenLines) {
    const std::string text = serialize_settings_pretty(AppSettings::defaults());
    EXPECT_EQ(text, DEFAULT_PRETTY);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);
    EXPECT_EQ(text.back(), '}');
    EXPECT_FALSE(default_web_url().empty());
    EXPECT_EQ(AppSettings::defaults().web_url, default_web_url());
}

TEST(SettingsWriter, CompactFormEscapesAndNumbers) {
    AppSettings s = AppSettings::defaults();
    s.language = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f";
    s.shortcut = "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";
    s.overlay_rx = 0.5;
    s.overlay_ry = 1e-7;
    s.web_url = "";
    s.sound_enabled = true;
    EXPECT_EQ(serialize_settings_compact(s),
              R"({"language":"q\"b\\s/\b\f\n\r\t\u0001\u001f)"
              "\x7f"
              R"(","shortcut":")"
              "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"
              R"(","sound_enabled":true,"overlay_rx":0.5,"overlay_ry":1e-7,"polish_mode":false,)"
              R"("web_shortcut":"CmdOrCtrl+Shift+B","web_url":"","launch_at_login":false,)"
              R"("direct_typing":true,"server_region":"default","ui_language":"zh-CN",)"
              R"("ptt_key":"RightCtrl"})");
    // The pretty form carries the same value texts.
    const std::string pretty = serialize_settings_pretty(s);
    EXPECT_NE(pretty.find("  \"overlay_ry\": 1e-7,\n"), std::string::npos);
    EXPECT_EQ(parse_settings_json(pretty).value(), s);
}

TEST(SettingsWriter, NumbersAreShortestRoundTripTexts) {
    struct Case {
        double value;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case c : {Case{0.5, "0.5"},
                         Case{1.0, "1.0"},
                         Case{0.25, "0.25"},
                         Case{0.0, "0.0"},
                         Case{-0.0, "-0.0"},
                         Case{1e-7, "1e-7"},
                         Case{0.1 + 0.2, "0.30000000000000004"},
                         Case{0.00001, "0.00001"},
                         Case{1.234e-5, "0.00001234"},
                         Case{-0.75, "-0.75"},
                         Case{7.0, "7.0"},
                         Case{12.34, "12.34"},
                         Case{1e15, "1000000000000000.0"},
                         Case{1e16, "1e16"},
                         Case{1.5e300, "1.5e300"},
                         Case{5e-324, "5e-324"},
                         Case{1.7976931348623157e308, "1.7976931348623157e308"},
                         Case{nan, "null"},
                         Case{inf, "null"},
                         Case{-inf, "null"}}) {
        std::string out;
        json_text::append_double(out, c.value);
        EXPECT_EQ(out, c.text);
        if (std::isfinite(c.value)) {
            EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.value) << out;
        }
    }
    AppSettings s = AppSettings::defaults();
    s.overlay_rx = nan;
    EXPECT_NE(serialize_settings_compact(s).find("\"overlay_rx\":null,"), std::string::npos);
}

TEST(SettingsWriter, RoundTripsEveryField) {
    AppSettings s;
    s.language = "ja";
    s.shortcut = "Ctrl+Alt+\xC3\x9C";
    s.sound_enabled = true;
    s.overlay_rx = 0.123456789;
    s.overlay_ry = 0.987654321;
    s.polish_mode = true;
    s.web_shortcut = "";
    s.web_url = "https://example.test/\"x\"";
    s.launch_at_login = true;
    s.direct_typing = false;
    s.server_region = "global";
    s.ui_language = "en";
    s.ptt_key = "RightAlt";
    EXPECT_EQ(parse_settings_json(serialize_settings_pretty(s)).value(), s);
    EXPECT_EQ(parse_settings_json(serialize_settings_compact(s)).value(), s);
}

class SettingsFile : public test::TempHomeTest {
protected:
    std::filesystem::path file() const { return data_dir() / "settings.json"; }
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(load_settings(), AppSettings::defaults());
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

TEST_F(SettingsFile, FirstWriteCreatesTheFolderAndLeavesOnlyTheFile) {
    const AppSettings s = with([](auto& x) { x.language = "en-us"; });
    write_settings(s);
    EXPECT_EQ(read_file(file()), serialize_settings_pretty(s));
    EXPECT_EQ(load_settings(), s);
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(data_dir())) {
        entries.push_back(e.path().filename());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, BadFileGivesDefaultsAndStaysUntilTheNextWrite) {
    for (const std::string bad : {"{\"sound_enabled\":\"yes\",\"language\":\"en\"}", "",
                                  "\xEF\xBB\xBF{}", "{\"language\":\"\xFF\xFE\"}"}) {
        write_file(file(), bad);
        EXPECT_EQ(load_settings(), AppSettings::defaults());
        EXPECT_EQ(read_file(file()), bad);
    }
    write_file(file(), "{\"unknown\":1,\"language\":\"de\"}\n");
    const AppSettings written = update_settings([](AppSettings& s) { s.polish_mode = true; });
    EXPECT_EQ(written, with([](auto& s) {
                  s.language = "de";
                  s.polish_mode = true;
              }));
    EXPECT_EQ(read_file(file()).find("unknown"), std::string::npos);
}

TEST_F(SettingsFile, FolderInPlaceOfTheFileIsSilent) {
    std::filesystem::create_directories(file());
    EXPECT_EQ(load_settings(), AppSettings::defaults());
    write_settings(with([](auto& s) { s.language = "x"; }));
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_dir()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(SettingsFile, ConcurrentUpdatesLoseNoFieldAndReadersSeeWholeFiles) {
    constexpr int ROUNDS = 25;
    using Setter = void (*)(AppSettings&, const std::string&);
    const std::vector<Setter> setters = {
        [](AppSettings& s, const std::string& v) { s.language = v; },
        [](AppSettings& s, const std::string& v) { s.shortcut = v; },
        [](AppSettings& s, const std::string& v) { s.web_shortcut = v; },
        [](AppSettings& s, const std::string& v) { s.web_url = v; },
        [](AppSettings& s, const std::string& v) { s.server_region = v; },
        [](AppSettings& s, const std::string& v) { s.ui_language = v; },
        [](AppSettings& s, const std::string& v) { s.ptt_key = v; },
        [](AppSettings& s, const std::string& v) { s.overlay_rx = std::stod(v.substr(1)); },
    };
    std::atomic<bool> writers_done{false};
    std::atomic<int> bad_reads{0};
    std::thread reader([&] {
        while (!writers_done) {
            const std::string text = read_file(file());
            if (!text.empty() && !parse_settings_json(text)) {
                ++bad_reads;
            }
        }
    });
    std::vector<std::thread> writers;
    for (size_t t = 0; t < setters.size(); ++t) {
        writers.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                update_settings(
                    [&](AppSettings& s) { setters[t](s, "t" + std::to_string(t * 1000 + round)); });
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    writers_done = true;
    reader.join();

    EXPECT_EQ(bad_reads, 0);
    AppSettings expected = AppSettings::defaults();
    for (size_t t = 0; t < setters.size(); ++t) {
        setters[t](expected, "t" + std::to_string(t * 1000 + ROUNDS - 1));
    }
    EXPECT_EQ(load_settings(), expected);
}

} // namespace
} // namespace quorvel
