// Costs of the speech client's hot paths: the per-chunk path of a streaming session
// (recorder channel -> bridge -> bounded channel -> biased poll -> frame) against a bare
// WebSocket write of the same chunks over the same loopback TLS service, the base64 of a
// recorder chunk, and the WAV conversion of a minute of 48 kHz audio.
#include "platform/random/random.h"
#include "platform/runtime/block_on.h"
#include "platform/websocket/websocket.h"
#include "src/transcribe/asr_stream.h"
#include "src/transcribe/messages.h"
#include "src/transcribe/wav.h"
#include "tests/support/speech_service/speech_service.h"
#include "tests/support/speech_service/test_pki.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace {

using namespace quorvel;
using namespace quorvel::test;

constexpr std::size_t CHUNKS_PER_ROUND = 100;
constexpr std::size_t CHUNK_BYTES = 3200; // 100 ms at 16 kHz

std::unique_ptr<SpeechService> start_quiet_service() {
    const auto& pki = use_test_ca();
    auto service = SpeechService::start(
        {pki.server.cert,
         pki.server.key,
         {Step::wait_text("Start"), Step::text(R"({"event":"TranscriptionStarted"})")}});
    return service ? std::move(*service) : nullptr;
}

void BM_StreamingSessionPerChunk(benchmark::State& state) {
    auto service = start_quiet_service();
    platform::Runtime runtime;
    auto [tx, rx] = make_pcm_channel();
    TranscribeOptions options;
    options.hosts = {service->ip_host(), service->ip_host()};
    options.random_bytes = platform::os_random_bytes;
    options.load_settings = [] {
        return AppSettings::defaults();
    };
    options.final_phase = std::chrono::milliseconds(10);
    auto session = boost::asio::co_spawn(
        runtime.make_strand(),
        run_streaming_asr(runtime, std::move(rx), "bench", std::nullopt, {}, {}, options),
        boost::asio::use_future);
    const PcmChunk chunk(CHUNK_BYTES, 0x5a);
    std::size_t expected = 1; // the start message
    for (auto _ : state) {
        for (std::size_t i = 0; i < CHUNKS_PER_ROUND; ++i) {
            tx.send_blocking(chunk);
        }
        expected += CHUNKS_PER_ROUND;
        if (!service->wait_frames(0, expected)) {
            state.SkipWithError("service did not receive the chunks");
            break;
        }
    }
    tx.close();
    session.wait();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * CHUNKS_PER_ROUND));
}
BENCHMARK(BM_StreamingSessionPerChunk)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareWebSocketPerChunk(benchmark::State& state) {
    auto service = start_quiet_service();
    platform::Runtime runtime;
    auto strand = runtime.make_strand();
    std::optional<platform::ws::Connection> connection;
    auto connect = [&]() -> boost::asio::awaitable<bool> {
        auto opened = co_await platform::ws::connect("wss://" + service->ip_host() + "/asr/ws");
        if (!opened) {
            co_return false;
        }
        connection.emplace(std::move(*opened));
        co_return true;
    };
    if (!boost::asio::co_spawn(strand, connect(), boost::asio::use_future).get()) {
        state.SkipWithError("cannot connect");
        return;
    }
    const PcmChunk chunk(CHUNK_BYTES, 0x5a);
    auto send_round = [&]() -> boost::asio::awaitable<void> {
        for (std::size_t i = 0; i < CHUNKS_PER_ROUND; ++i) {
            (void)co_await connection->sender.send_binary(chunk);
        }
    };
    std::size_t expected = 0;
    for (auto _ : state) {
        boost::asio::co_spawn(strand, send_round(), boost::asio::use_future).get();
        expected += CHUNKS_PER_ROUND;
        if (!service->wait_frames(0, expected)) {
            state.SkipWithError("service did not receive the chunks");
            break;
        }
    }
    // The connection is dropped on its strand.
    auto drop = [&]() -> boost::asio::awaitable<void> {
        connection.reset();
        co_return;
    };
    boost::asio::co_spawn(strand, drop(), boost::asio::use_future).get();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * CHUNKS_PER_ROUND));
}
BENCHMARK(BM_BareWebSocketPerChunk)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The session's own share of a chunk's way, without the socket: recorder channel, bridge
// on the blocking pool, bounded channel, wake-up of the task.
void BM_ChunkHandoffToSessionTask(benchmark::State& state) {
    platform::Runtime runtime;
    auto [pcm_tx, pcm_rx] = make_pcm_channel();
    auto [forward_tx, forward_rx] = platform::make_channel<PcmChunk>(16);
    runtime.spawn_blocking([rx = std::move(pcm_rx), tx = std::move(forward_tx)]() mutable {
        forward_asr_pcm(std::move(rx), std::move(tx));
    });
    auto drain = [&](std::size_t n) -> boost::asio::awaitable<std::size_t> {
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < n; ++i) {
            auto chunk = co_await forward_rx.receive();
            bytes += chunk ? chunk->size() : 0;
        }
        co_return bytes;
    };
    const PcmChunk chunk(CHUNK_BYTES, 0x5a);
    for (auto _ : state) {
        auto done = boost::asio::co_spawn(runtime.make_strand(), drain(CHUNKS_PER_ROUND),
                                          boost::asio::use_future);
        for (std::size_t i = 0; i < CHUNKS_PER_ROUND; ++i) {
            pcm_tx.send_blocking(chunk);
        }
        benchmark::DoNotOptimize(done.get());
    }
    pcm_tx.close();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * CHUNKS_PER_ROUND));
}
BENCHMARK(BM_ChunkHandoffToSessionTask)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Base64OfRecorderChunk(benchmark::State& state) {
    const std::vector<std::uint8_t> chunk = [] {
        std::vector<std::uint8_t> c(2134);
        for (std::size_t i = 0; i < c.size(); ++i) {
            c[i] = static_cast<std::uint8_t>(i * 31);
        }
        return c;
    }();
    for (auto _ : state) {
        benchmark::DoNotOptimize(base64_encode(chunk.data(), chunk.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_Base64OfRecorderChunk);

void BM_WavToPcm16kOneMinuteAt48k(benchmark::State& state) {
    const std::uint32_t rate = 48000;
    const std::size_t samples = 60 * rate;
    std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                                     'f', 'm', 't', ' ', 16, 0, 0, 0, 1,   0,   1,   0};
    for (int i = 0; i < 4; ++i) {
        wav.push_back(static_cast<std::uint8_t>(rate >> (8 * i)));
    }
    for (char b : {'\0', '\0', '\0', '\0', '\2', '\0', '\20', '\0', 'd', 'a', 't', 'a'}) {
        wav.push_back(static_cast<std::uint8_t>(b));
    }
    const std::size_t bytes = samples * 2;
    for (int i = 0; i < 4; ++i) {
        wav.push_back(static_cast<std::uint8_t>(bytes >> (8 * i)));
    }
    for (std::size_t i = 0; i < samples; ++i) {
        const auto s = static_cast<std::uint16_t>((i * 7919) & 0xffff);
        wav.push_back(static_cast<std::uint8_t>(s));
        wav.push_back(static_cast<std::uint8_t>(s >> 8));
    }
    for (auto _ : state) {
        auto pcm = wav_to_pcm_16k(wav);
        benchmark::DoNotOptimize(pcm);
    }
}
BENCHMARK(BM_WavToPcm16kOneMinuteAt48k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
