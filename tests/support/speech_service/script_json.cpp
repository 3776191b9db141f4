#include "tests/support/speech_service/speech_service.h"

#include <nlohmann/json.hpp>

namespace quorvel::test {

using nlohmann::json;

namespace {

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string to_hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

} // namespace

Result<std::vector<Step>> parse_script(const std::string& json_text) {
    try {
        const json script = json::parse(json_text);
        std::vector<Step> steps;
        for (const auto& item : script) {
            if (item.contains("wait_text")) {
                steps.push_back(Step::wait_text(item["wait_text"].get<std::string>()));
            } else if (item.contains("wait_binary")) {
                steps.push_back(Step::wait_binary(item["wait_binary"].get<std::size_t>()));
            } else if (item.contains("wait_frames")) {
                steps.push_back(Step::wait_frames(item["wait_frames"].get<std::size_t>()));
            } else if (item.contains("text")) {
                steps.push_back(Step::text(item["text"].get<std::string>()));
            } else if (item.contains("binary_hex")) {
                steps.push_back(Step::binary(from_hex(item["binary_hex"].get<std::string>())));
            } else if (item.contains("ping")) {
                steps.push_back(Step::ping(item["ping"].get<std::string>()));
            } else if (item.contains("close")) {
                const auto& c = item["close"];
                steps.push_back(Step::close(c.value("code", 1000), c.value("reason", "")));
            } else if (item.contains("sleep_ms")) {
                steps.push_back(
                    Step::sleep(std::chrono::milliseconds(item["sleep_ms"].get<long>())));
            } else if (item.contains("drop")) {
                steps.push_back(Step::drop());
            } else if (item.contains("reset")) {
                steps.push_back(Step::reset());
            } else {
                return fail("unknown script step", item.dump());
            }
        }
        return steps;
    } catch (const json::exception& e) {
        return fail("invalid script", e.what());
    }
}

std::string frames_json(const ConnectionRecord& record) {
    json out = json::array();
    for (const auto& frame : record.frames) {
        static constexpr const char* names[] = {"text", "binary", "ping", "pong", "close"};
        const bool binary = frame.kind == ReceivedFrame::Kind::Binary;
        out.push_back({{"kind", names[static_cast<int>(frame.kind)]},
                       {"data", binary ? to_hex(frame.data) : frame.data}});
    }
    return out.dump();
}

} // namespace quorvel::test
