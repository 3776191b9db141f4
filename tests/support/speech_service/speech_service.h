// A scripted loopback speech service for tests: a WSS server on 127.0.0.1 (port chosen by
// the kernel) that records every frame each client sends, in order, and plays a script of
// replies, pauses, pings, close frames and dropped connections.
//
// Contract:
// - start() returns once the server listens; it runs on a thread of its own until the
//   object is destroyed (which closes every connection).
// - Each accepted connection plays `script` from the top. A script that has run out leaves
//   the connection open and silent until the client goes.
// - connections() and the waits may be called from any thread.
#pragma once

#include "platform/common/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

using namespace std::chrono_literals;

struct Step {
    enum class Kind {
        WaitText,   // until a text frame containing `data` arrives (after the last match)
        WaitBinary, // until `count` binary frames have arrived in all
        WaitFrames, // until `count` frames of any kind have arrived in all
        SendText,
        SendBinary,
        Ping,  // payload `data`
        Close, // close frame with `code` and reason `data`; does not wait for the reply
        Sleep, // `delay`
        Drop,  // TCP close without TLS or WebSocket closing
        Reset, // TCP reset
    };
    Kind kind = Kind::Sleep;
    std::string data;
    std::size_t count = 0;
    std::chrono::milliseconds delay{0};
    std::uint16_t code = 1000;

    static Step wait_text(std::string needle) { return make(Kind::WaitText, std::move(needle)); }
    static Step wait_binary(std::size_t n) {
        Step s = make(Kind::WaitBinary);
        s.count = n;
        return s;
    }
    static Step wait_frames(std::size_t n) {
        Step s = make(Kind::WaitFrames);
        s.count = n;
        return s;
    }
    static Step text(std::string message) { return make(Kind::SendText, std::move(message)); }
    static Step binary(std::string bytes) { return make(Kind::SendBinary, std::move(bytes)); }
    static Step ping(std::string payload = {}) { return make(Kind::Ping, std::move(payload)); }
    static Step close(std::uint16_t code = 1000, std::string reason = {}) {
        Step s = make(Kind::Close, std::move(reason));
        s.code = code;
        return s;
    }
    static Step sleep(std::chrono::milliseconds d) {
        Step s = make(Kind::Sleep);
        s.delay = d;
        return s;
    }
    static Step drop() { return make(Kind::Drop); }
    static Step reset() { return make(Kind::Reset); }

private:
    static Step make(Kind kind, std::string data = {}) {
        Step s;
        s.kind = kind;
        s.data = std::move(data);
        return s;
    }
};

struct ReceivedFrame {
    enum class Kind { Text, Binary, Ping, Pong, Close } kind;
    std::string data;
    bool operator==(const ReceivedFrame&) const = default;
};

struct ConnectionRecord {
    bool tls_failed = false; // the client gave up during the TLS handshake
    std::string target;      // request target: path and query
    std::string host;        // the Host header
    std::vector<std::pair<std::string, std::string>> headers; // every request header, in order
    std::vector<ReceivedFrame> frames;
    bool ended = false; // the client's side is gone
    std::chrono::steady_clock::time_point started;
};

class SpeechService {
public:
    struct Options {
        std::filesystem::path cert;
        std::filesystem::path key;
        std::vector<Step> script;
    };

    static Result<std::unique_ptr<SpeechService>> start(Options options);
    ~SpeechService();

    std::uint16_t port() const;
    // "127.0.0.1:<port>" / "localhost:<port>".
    std::string ip_host() const;
    std::string name_host() const;

    std::vector<ConnectionRecord> connections() const;
    // Waits until `n` connections exist and the first `n` have ended; false on time-out.
    bool wait_ended(std::size_t n, std::chrono::milliseconds limit = 10s) const;
    // Waits until connection `index` has `n` frames; false on time-out.
    bool wait_frames(std::size_t index, std::size_t n, std::chrono::milliseconds limit = 10s) const;

    struct Impl;

private:
    explicit SpeechService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The script format of the speech_service program: a JSON array of steps, each an object
// with one key: {"wait_text": "..."}, {"wait_binary": 3}, {"wait_frames": 5}, {"text": "..."},
// {"binary_hex": "00ff"}, {"ping": ""}, {"close": {"code": 1000, "reason": ""}},
// {"sleep_ms": 100}, {"drop": true}, {"reset": true}.
Result<std::vector<Step>> parse_script(const std::string& json_text);
// A connection's frames as a JSON array: [{"kind": "text", "data": "..."}, ...] with
// binary data in hex.
std::string frames_json(const ConnectionRecord& record);

} // namespace quorvel::test
