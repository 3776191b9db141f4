// What the recorder costs while it captures: the data callback's share (on the audio
// library's thread) per buffer, and the whole path per second of 48 kHz stereo float audio
// (mix, level, resampling, PCM), and the spread of the callback's time per call while the
// recorder runs. Goal: at most 0.2 % of one core.
#include "platform/audio/audio_fake.h"
#include "src/dictation/recorder.h"
#include "src/dictation/recorder_dsp.h"
#include "src/dictation/sample_ring.h"
#include "tests/support/audio/callback_probe.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <thread>

namespace quorvel {
namespace {

namespace audio = platform::audio;

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t CHANNELS = 2;
constexpr std::size_t FRAMES = 480; // the PortAudio backend's 10 ms buffers at 48 kHz

std::vector<float> stereo_speech_like(std::size_t frames) {
    std::vector<float> v(frames * CHANNELS);
    for (std::size_t i = 0; i < frames; ++i) {
        float s = 0.3f * std::sin(static_cast<float>(i) * 0.0575f) *
                  std::sin(static_cast<float>(i) * 0.0003f);
        v[2 * i] = s;
        v[2 * i + 1] = 0.8f * s;
    }
    return v;
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The data callback's work: convert and mix one buffer into the capture ring, which the
// recorder thread empties between the timed calls.
// One recording of a second, as a dictation makes it: started, stopped for its audio, the
// recorder thread joined. The audio, if the recorder gave it within 5 s.
std::optional<CapturedAudio> record_one_second(AudioRecorder& recorder) {
    recorder.start_recorder([](float) {}, PcmSender([](PcmChunk) { return true; }, [] {}));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto [reply_tx, reply_rx] = platform::make_unbounded_channel<CapturedAudio>();
    recorder.send_recorder_command(RecorderStop{std::move(reply_tx)});
    auto reply = reply_rx.receive_for(std::chrono::seconds(5));
    recorder.stop_recorder();
    return std::move(reply.value);
}

void BM_DataCallbackPerBuffer(benchmark::State& state) {
    const auto input = stereo_speech_like(FRAMES);
    const std::span<const float> buffer(input);
    SampleRing ring(2 * RATE, 2 * RATE / 32);
    std::vector<float> drained;
    std::size_t sent = 0;
    for (auto _ : state) {
        ring.try_push(mono_length(buffer.size(), CHANNELS), [&](SampleRing::BlockWriter& out) {
            mix_to_mono_into(buffer, CHANNELS, out);
        });
        if (++sent % 64 == 0) {
            state.PauseTiming();
            while (ring.try_pop(drained)) {
            }
            state.ResumeTiming();
        }
    }
    state.counters["dropped"] = static_cast<double>(ring.dropped_blocks());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DataCallbackPerBuffer);

// One second of capture through every step the recorder takes, on one thread.
void BM_RecorderWorkPerSecondOfAudio(benchmark::State& state) {
    const auto input = stereo_speech_like(RATE);
    std::size_t chunk_bytes = 0;
    std::size_t events = 0;
    // Made once, as the recorder makes one for a whole recording; each second empties it.
    SampleRing ring(2 * RATE, 2 * RATE / 32);
    std::vector<float> mono;
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
        CaptureAccumulator acc(RATE, true);
        for (std::size_t at = 0; at < RATE; at += FRAMES) {
            std::span<const float> buffer(input.data() + at * CHANNELS, FRAMES * CHANNELS);
            ring.try_push(mono_length(buffer.size(), CHANNELS), [&](SampleRing::BlockWriter& out) {
                mix_to_mono_into(buffer, CHANNELS, out);
            });
            while (ring.try_pop(mono)) {
                if (auto level = acc.add_buffer(mono)) {
                    benchmark::DoNotOptimize(*level);
                    ++events;
                }
            }
            if (acc.chunk_due()) {
                auto chunk = acc.take_chunk();
                chunk_bytes += chunk->size();
            }
        }
        benchmark::DoNotOptimize(acc.recording().data());
    }
    benchmark::DoNotOptimize(chunk_bytes);
    benchmark::DoNotOptimize(events);
    // CPU time per iteration (one second of audio) as a share of one core.
    state.counters["core_percent"] =
        100.0 * (process_cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RecorderWorkPerSecondOfAudio)->Unit(benchmark::kMicrosecond);

// The recorder thread itself against a real-time fake microphone, per second of audio:
// the process's CPU time with the recorder, less that of the fake microphone running alone
// (its own callback thread), is the recorder's: its thread with the 5 ms command polls, and
// the data callback.
double fake_microphone_alone(const audio::FakeInputPlan& plan) {
    auto host = std::make_shared<audio::FakeHost>(plan, audio::FakeOutputPlan{});
    auto device = host->default_input_device();
    auto stream = device->build_input_stream(
        plan.config, audio::InputFn<float>([](std::span<const float>) {}), nullptr);
    const double before = process_cpu_seconds();
    (void)(*stream)->play();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stream->reset();
    return process_cpu_seconds() - before;
}

void BM_RecorderThreadRealTime(benchmark::State& state) {
    audio::FakeInputPlan plan;
    plan.config = {RATE, CHANNELS, audio::SampleFormat::F32};
    plan.samples = stereo_speech_like(RATE);
    plan.frames_per_buffer = FRAMES;
    plan.speed = 1.0;
    plan.loop = true;
    auto host = std::make_shared<audio::FakeHost>(plan, audio::FakeOutputPlan{});
    auto recorder = AudioRecorder::create(host);
    double with_recorder = 0.0;
    double alone = 0.0;
    for (auto _ : state) {
        alone += fake_microphone_alone(plan);
        const double before = process_cpu_seconds();
        auto reply = record_one_second(*recorder);
        with_recorder += process_cpu_seconds() - before;
        benchmark::DoNotOptimize(reply);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["process_core_percent"] = 100.0 * with_recorder / n;
    state.counters["fake_mic_core_percent"] = 100.0 * alone / n;
    state.counters["recorder_core_percent"] = 100.0 * (with_recorder - alone) / n;
}
BENCHMARK(BM_RecorderThreadRealTime)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The time of each call of the recorder's data callback, taken on the callback's thread
// into room reserved up front, so the probe itself allocates nothing while it measures.
class CallTimes final : public test::CallbackProbe {
public:
    using Clock = std::chrono::steady_clock;
    explicit CallTimes(std::size_t capacity)
        : m_nanoseconds(capacity) {}

    void before() override { m_start = Clock::now(); }
    void after() override {
        if (m_count < m_nanoseconds.size()) {
            m_nanoseconds[m_count++] = static_cast<double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_start)
                    .count());
        }
    }
    // Once no stream runs any more.
    std::vector<double> sorted() const {
        std::vector<double> times(m_nanoseconds.begin(), m_nanoseconds.begin() + m_count);
        std::sort(times.begin(), times.end());
        return times;
    }

private:
    std::vector<double> m_nanoseconds; // callback thread only while a stream runs
    std::size_t m_count = 0;           // callback thread only while a stream runs
    Clock::time_point m_start;         // callback thread only
};

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0.0;
    }
    auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size()))) - 1;
    return sorted[std::min(at, sorted.size() - 1)];
}

// The recorder's own data callback on a fake microphone that delivers 10 ms buffers of
// 48 kHz stereo float 20 times faster than real time (a call every 0.5 ms), while the
// recorder thread drains, measures and resamples beside it as in a dictation.
constexpr double CALLBACK_SPEED = 20.0;
constexpr int CALLBACK_SECONDS = 5;

void BM_DataCallbackTimesWhileRecording(benchmark::State& state) {
    audio::FakeInputPlan plan;
    plan.config = {RATE, CHANNELS, audio::SampleFormat::F32};
    plan.samples = stereo_speech_like(RATE);
    plan.frames_per_buffer = FRAMES;
    plan.speed = CALLBACK_SPEED;
    plan.loop = true;
    auto fake = std::make_shared<audio::FakeHost>(plan, audio::FakeOutputPlan{});
    const auto expected_calls = static_cast<std::size_t>(CALLBACK_SPEED * RATE / FRAMES);
    auto times = std::make_shared<CallTimes>(2 * expected_calls * CALLBACK_SECONDS);
    auto recorder = AudioRecorder::create(std::make_shared<test::ProbedHost>(fake, times));
    for (auto _ : state) {
        auto reply = record_one_second(*recorder);
        benchmark::DoNotOptimize(reply);
    }
    const auto sorted = times->sorted();
    state.counters["calls"] = static_cast<double>(sorted.size());
    state.counters["p50_ns"] = percentile(sorted, 0.50);
    state.counters["p99_ns"] = percentile(sorted, 0.99);
    state.counters["max_ns"] = sorted.empty() ? 0.0 : sorted.back();
}
BENCHMARK(BM_DataCallbackTimesWhileRecording)
    ->Iterations(CALLBACK_SECONDS)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace quorvel

BENCHMARK_MAIN();
