// The on-device streaming session as a dictation runs it, against the engine's own decoder
// `pocketsphinx_continuous -infile F` on the same recordings of pocketsphinx-testdata:
// - BM_SessionWordError/<new|kept>/<chunk>: the session's whole text over every transcribed
//   recording (written back to the recogniser's lower case, without punctuation), the
//   audio fed through the PCM channel in chunks of 20 ms or of 100 ms (what the recorder
//   sends), by a new recogniser for each recording (as the engine's decoder is a new process
//   for each) or one kept for all (as the program keeps its model loaded). Counters: the
//   word error of both in %, their ratio, and the recordings whose words are the same.
// - BM_SessionRealTime/<chunk>: the session's CPU time (of the decoding thread) and wall time
//   over the same recordings as a fraction of their duration, beside the engine's decoder's
//   CPU time less what it spends when given 0.1 s of silence (its load), and their ratio.
// Each recording's texts go to standard error.
#include "platform/recognizer/recognizer.h"
#include "src/transcribe/device_session.h"
#include "src/transcribe/recognizer_cache.h"
#include "tests/support/recognizer/continuous_decoder.h"
#include "tests/support/recognizer/speech_clips.h"
#include "tests/support/recognizer/word_error.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <time.h>

namespace {

using namespace quorvel;
using namespace quorvel::test;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

const ContinuousRun& continuous_of(const SpeechClip& clip) {
    static std::map<std::string, ContinuousRun> runs;
    auto found = runs.find(clip.file.string());
    if (found == runs.end()) {
        found = runs.emplace(clip.file.string(), run_continuous(clip.file)).first;
    }
    return found->second;
}

// The engine's decoder's cost of starting: its CPU time for 0.1 s of silence.
double continuous_start_cpu() {
    static const double seconds = [] {
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() / "quorvel-bench-silence.raw";
        {
            const std::vector<std::int16_t> quiet = silence(100);
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(quiet.data()),
                      static_cast<std::streamsize>(quiet.size() * 2));
        }
        double least = 1e9;
        for (int run = 0; run < 5; ++run) {
            least = std::min(least, run_continuous(file).cpu_seconds);
        }
        std::filesystem::remove(file);
        return least;
    }();
    return seconds;
}

// The session's text as the recogniser writes it: lower case, no punctuation ("I" is "i").
std::string as_recognised(const std::string& text) {
    std::string words;
    for (const char c : text) {
        if (c == '.' || c == ',' || c == '?' || c == '!') {
            continue;
        }
        words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return words;
}

std::vector<SpeechClip> all_clips() {
    std::vector<SpeechClip> clips{goforward_clip()};
    for (auto group : {cards_clips(), librivox_clips()}) {
        clips.insert(clips.end(), group.begin(), group.end());
    }
    return clips;
}

std::shared_ptr<RecognizerCache> new_cache() {
    return RecognizerCache::create(platform::pocketsphinx_en_us(), {.run_after = [](auto, auto) {
                                   }});
}

struct SessionRun {
    Result<std::string> text;
    double cpu_seconds = 0;
    double wall_seconds = 0;
};

// The recording sent through the PCM channel in `chunk` samples and closed, as the recorder
// sends it, then decoded by the session on this thread (its model loaded beforehand).
SessionRun run_session(RecognizerCache& cache, const SpeechClip& clip, std::size_t chunk) {
    (void)cache.acquire(); // the load is not the session's decoding
    auto [tx, rx] = make_pcm_channel();
    for (std::size_t at = 0; at < clip.samples.size(); at += chunk) {
        const std::size_t count = std::min(chunk, clip.samples.size() - at);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(clip.samples.data() + at);
        (void)tx.send_blocking(PcmChunk(bytes, bytes + count * 2));
    }
    tx.close();
    const TranscriptCallback ignore = [](const std::string&) {
    };
    const double cpu_before = thread_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    SessionRun run{recognize_device_stream(cache, rx, std::string("en-us"), ignore, ignore, {},
                                           DeviceSessionOptions{})};
    run.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    run.cpu_seconds = thread_cpu_seconds() - cpu_before;
    return run;
}

enum class Decoders { NewForEach, KeptForAll };

void BM_SessionWordError(benchmark::State& state, Decoders decoders, std::size_t chunk) {
    const std::vector<SpeechClip> clips = all_clips();
    auto kept = new_cache();
    for (auto _ : state) {
        WordErrors ours;
        WordErrors theirs;
        int same = 0;
        for (const auto& clip : clips) {
            auto cache = decoders == Decoders::KeptForAll ? kept : new_cache();
            const SessionRun run = run_session(*cache, clip, chunk);
            if (!run.text) {
                state.SkipWithError(run.text.error().text().c_str());
                return;
            }
            const std::string text = as_recognised(*run.text);
            const ContinuousRun& anchor = continuous_of(clip);
            ours += word_errors(clip.transcript, text);
            theirs += word_errors(clip.transcript, anchor.text);
            same += text == anchor.text ? 1 : 0;
            std::fprintf(stderr, "%s\n  said:       %s\n  session:    %s\n  continuous: %s\n",
                         clip.name.c_str(), clip.transcript.c_str(), run.text->c_str(),
                         anchor.text.c_str());
        }
        state.counters["wer"] = 100 * ours.rate();
        state.counters["continuous_wer"] = 100 * theirs.rate();
        state.counters["wer_ratio"] = ours.rate() / theirs.rate();
        state.counters["same_words"] = same;
        state.counters["recordings"] = static_cast<double>(clips.size());
    }
}

void BM_SessionRealTime(benchmark::State& state, std::size_t chunk) {
    const std::vector<SpeechClip> clips = all_clips();
    auto cache = new_cache();
    double audio = 0;
    double cpu = 0;
    double wall = 0;
    double continuous_cpu = 0;
    for (auto _ : state) {
        for (const auto& clip : clips) {
            const SessionRun run = run_session(*cache, clip, chunk);
            cpu += run.cpu_seconds;
            wall += run.wall_seconds;
            audio += seconds_of(clip.samples);
            continuous_cpu += run_continuous(clip.file).cpu_seconds - continuous_start_cpu();
        }
    }
    state.counters["rtf_cpu"] = cpu / audio;
    state.counters["rtf_wall"] = wall / audio;
    state.counters["continuous_rtf_cpu"] = continuous_cpu / audio;
    state.counters["rtf_ratio"] = cpu / continuous_cpu;
}

} // namespace

int main(int argc, char** argv) {
    constexpr std::size_t TWENTY_MS = 320;
    constexpr std::size_t HUNDRED_MS = 1600;
    for (const std::size_t chunk : {TWENTY_MS, HUNDRED_MS}) {
        const std::string size = std::to_string(chunk);
        benchmark::RegisterBenchmark(("BM_SessionWordError/new/" + size).c_str(),
                                     BM_SessionWordError, Decoders::NewForEach, chunk)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark(("BM_SessionWordError/kept/" + size).c_str(),
                                     BM_SessionWordError, Decoders::KeptForAll, chunk)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark(("BM_SessionRealTime/" + size).c_str(), BM_SessionRealTime,
                                     chunk)
            ->Iterations(3)
            ->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
