// A loopback speech service over real TLS, a run time, captured log lines and session
// options with short waits, for the speech-session tests.
#pragma once

#include "platform/log/log.h"
#include "platform/random/random_fake.h"
#include "platform/runtime/block_on.h"
#include "platform/runtime/runtime.h"
#include "src/transcribe/options.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/speech_service/speech_service.h"
#include "tests/support/speech_service/test_pki.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace quorvel::test {

inline constexpr const char* TOKEN = "tok-7f3a9c-SECRET";
// fixed_random_bytes({0xab}) made into a version-4 UUID without hyphens.
inline constexpr const char* TRACE_ID = "abababababab4bababababababababab";

// The streaming recogniser's start and stop requests as the sessions send them, and the
// end of a sentence as the service sends it.
inline const std::string START =
    std::string(R"({"header":{"event":"StartTranscription","trace_id":")") + TRACE_ID +
    R"("},"payload":{"format":"pcm","sample_rate":16000}})";
inline const std::string STOP =
    std::string(R"({"header":{"event":"StopTranscription","trace_id":")") + TRACE_ID + R"("}})";
inline std::string sentence(const std::string& text, const std::string& id) {
    return R"({"event":"SentenceEnd","result":{"result":")" + text + R"(","sentence_id":")" + id +
           R"("}})";
}
// The polishing recogniser's first request, as its sessions send it.
inline const std::string CREATE =
    R"({"session":{"enable_partial":true,"model":"paraformer-realtime-v2","params":{"format":"pcm","sample_rate":16000}},"type":"session.create"})";

// The speech sessions' log: has() asks for their own target.
class TranscribeLog : public LogCapture {
public:
    using LogCapture::has;
    [[nodiscard]] bool has(log::Level level, std::string_view message) const {
        return has(level, "quorvel_lib::transcribe", message);
    }
};

inline ReceivedFrame text_frame(std::string data) {
    return {ReceivedFrame::Kind::Text, std::move(data)};
}
inline ReceivedFrame binary_frame(std::string data) {
    return {ReceivedFrame::Kind::Binary, std::move(data)};
}
inline std::string bytes_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return out;
}

// A mono 16-bit PCM WAV file of `pcm` at `rate`.
inline std::vector<std::uint8_t> make_wav(std::uint32_t rate,
                                          const std::vector<std::uint8_t>& pcm) {
    std::vector<std::uint8_t> wav;
    wav.reserve(44 + pcm.size());
    auto put = [&](const char* id) {
        for (int i = 0; i < 4; ++i) {
            wav.push_back(static_cast<std::uint8_t>(id[i]));
        }
    };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    auto u16 = [&](std::uint16_t v) {
        wav.push_back(static_cast<std::uint8_t>(v));
        wav.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    put("RIFF");
    u32(static_cast<std::uint32_t>(36 + pcm.size()));
    put("WAVE");
    put("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    put("data");
    u32(static_cast<std::uint32_t>(pcm.size()));
    std::copy(pcm.begin(), pcm.end(), std::back_inserter(wav));
    return wav;
}

// Collects what a callback was given, and lets the test wait for it.
class Collector {
public:
    TranscriptCallback callback() {
        return [this](std::string text) {
            {
                std::lock_guard lock(m_mutex);
                m_texts.push_back(std::move(text));
            }
            m_changed.notify_all();
        };
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_texts.size() >= n; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_texts; // guarded by m_mutex
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { m_pki = &use_test_ca(); }

    void TearDown() override {
        // The token travels in the URL only: no log line may carry it.
        EXPECT_FALSE(logs.mentions(TOKEN)) << logs.dump();
    }

    void start_service(std::vector<Step> script) {
        start_service(std::move(script), m_pki->server);
    }
    void start_service(std::vector<Step> script, const CertPair& cert) {
        auto started = SpeechService::start({cert.cert, cert.key, std::move(script)});
        ASSERT_TRUE(started) << started.error().text();
        service = std::move(*started);
    }

    TranscribeOptions options() const {
        TranscribeOptions o;
        o.hosts = {service->ip_host(), service->ip_host()};
        o.load_settings = [settings = settings] {
            return settings;
        };
        o.random_bytes = platform::fixed_random_bytes({0xab});
        o.first_reply_wait = std::chrono::milliseconds(300);
        o.final_phase = std::chrono::milliseconds(3000);
        o.recording_asr_start_pause = std::chrono::milliseconds(1);
        o.recording_polish_start_pause = std::chrono::milliseconds(1);
        o.recording_chunk_pause = std::chrono::milliseconds(1);
        o.recording_first_reply_wait = std::chrono::milliseconds(3000);
        o.recording_idle_limit = std::chrono::milliseconds(3000);
        return o;
    }

    template <typename T> std::future<T> spawn(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(runtime.make_strand(), std::move(task),
                                     boost::asio::use_future);
    }

    std::vector<ReceivedFrame> frames(std::size_t connection = 0) const {
        auto all = service->connections();
        return connection < all.size() ? all[connection].frames : std::vector<ReceivedFrame>{};
    }

    const TestPki& pki() const { return *m_pki; }

    TranscribeLog logs;
    AppSettings settings = AppSettings::defaults();
    // Declared before the run time so that a session still running when a test fails
    // early never calls into a destroyed collector.
    Collector finals;
    Collector interims;
    platform::Runtime runtime;
    std::unique_ptr<SpeechService> service;

private:
    const TestPki* m_pki = nullptr;
};

} // namespace quorvel::test
