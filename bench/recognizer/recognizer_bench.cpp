// The pocketsphinx recogniser with each set of its search's later passes (both, without
// fwdflat, without bestpath, neither), on the real recordings of pocketsphinx-testdata:
// - BM_WordError/<passes>/<new|kept>_<chunk>: word error over every transcribed recording
//   decoded as a session decodes (a sentence ends where feed() says speech paused, the last
//   one at the end of the recording) in pieces of 320 samples (20 ms) or of 2048 (what
//   pocketsphinx_continuous reads at a time), by a new Recognizer for each recording or by
//   one kept for all, beside the engine's own decoder `pocketsphinx_continuous -infile F`
//   with the same passes: the word errors, the recordings whose text is the same as the
//   engine's own, and the decoding's cost as a fraction of the audio's duration (CPU of the
//   decoding thread, and wall time). Each recording's texts go to standard error.
// - BM_EndOfUtterance/<passes>/<s>: the wall time of end_utterance() after one utterance
//   of about 2, 5 and 10 s of speech (manual time; median and worst in counters).
// - BM_Partial: one partial() near the end of a 10 s utterance.
#include "platform/recognizer/recognizer.h"
#include "tests/support/recognizer/continuous_decoder.h"
#include "tests/support/recognizer/session_decode.h"
#include "tests/support/recognizer/speech_clips.h"
#include "tests/support/recognizer/word_error.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <time.h>

namespace {

using namespace quorvel;
using namespace quorvel::test;
using platform::PocketsphinxPasses;
using platform::Recognizer;

constexpr std::size_t CHUNK = SESSION_CHUNK;
// What pocketsphinx_continuous reads at a time: decoded in pieces of this size, the
// backend gives the engine's own texts word for word when its settings are the same.
constexpr std::size_t CONTINUOUS_READ = 2048;

struct NamedPasses {
    const char* name;
    PocketsphinxPasses passes;
    const char* continuous_arguments;
};
constexpr std::array<NamedPasses, 4> PASS_SETS = {{
    {"defaults", {true, true}, ""},
    {"no_fwdflat", {false, true}, "-fwdflat no"},
    {"no_bestpath", {true, false}, "-bestpath no"},
    {"neither", {false, false}, "-fwdflat no -bestpath no"},
}};

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::unique_ptr<Recognizer> load_or_skip(benchmark::State& state, PocketsphinxPasses passes) {
    auto loaded = platform::pocketsphinx_en_us({}, passes).load();
    if (!loaded) {
        state.SkipWithError(loaded.error().text().c_str());
        return nullptr;
    }
    return std::move(*loaded);
}

// Each recording's text from the engine's own decoder, run once for each set of passes.
const std::string& continuous_text(const SpeechClip& clip, const char* arguments) {
    static std::map<std::pair<std::string, std::string>, std::string> texts;
    const auto key = std::make_pair(clip.file.string(), std::string(arguments));
    if (auto found = texts.find(key); found != texts.end()) {
        return found->second;
    }
    return texts[key] = run_continuous(clip.file, arguments).text;
}

struct ClipGroup {
    const char* name;
    std::vector<SpeechClip> clips;
};

const std::vector<ClipGroup>& clip_groups() {
    static const std::vector<ClipGroup> groups = {{"goforward", {goforward_clip()}},
                                                  {"cards", cards_clips()},
                                                  {"librivox", librivox_clips()}};
    return groups;
}

// How the recordings meet their decoders: a new one for each, as the engine's own decoder
// is a new process for each, or one kept for all of them in turn, as a session keeps its
// Recognizer (a decoder adapts to the audio it has heard: its cepstral mean).
enum class Decoders { NewForEach, KeptForAll };

void BM_WordError(benchmark::State& state, NamedPasses set, std::size_t chunk, Decoders decoders) {
    std::unique_ptr<Recognizer> kept;
    if (decoders == Decoders::KeptForAll && !(kept = load_or_skip(state, set.passes))) {
        return;
    }
    for (auto _ : state) {
        WordErrors ours_all;
        WordErrors theirs_all;
        int same_as_continuous = 0;
        int recordings = 0;
        double audio = 0;
        double cpu = 0;
        double wall = 0;
        for (const auto& group : clip_groups()) {
            WordErrors ours;
            WordErrors theirs;
            for (const auto& clip : group.clips) {
                std::unique_ptr<Recognizer> recognizer;
                if (decoders == Decoders::NewForEach &&
                    !(recognizer = load_or_skip(state, set.passes))) {
                    return;
                }
                Recognizer& decoder = recognizer ? *recognizer : *kept;
                const double cpu_before = thread_cpu_seconds();
                const auto wall_before = std::chrono::steady_clock::now();
                const std::string text = joined_text(decode_as_session(decoder, clip.samples, chunk)
                                                         .value_or(std::vector<std::string>{}));
                wall +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before)
                        .count();
                cpu += thread_cpu_seconds() - cpu_before;
                audio += seconds_of(clip.samples);
                const std::string anchor = continuous_text(clip, set.continuous_arguments);
                ++recordings;
                same_as_continuous += text == anchor ? 1 : 0;
                ours += word_errors(clip.transcript, text);
                theirs += word_errors(clip.transcript, anchor);
                std::fprintf(
                    stderr, "%s/%zu/%s %s\n  said:       %s\n  ours:       %s\n  continuous: %s\n",
                    set.name, chunk, decoders == Decoders::KeptForAll ? "kept" : "new",
                    clip.name.c_str(), clip.transcript.c_str(), text.c_str(), anchor.c_str());
            }
            state.counters[std::string("wer_") + group.name] = 100 * ours.rate();
            state.counters[std::string("cont_wer_") + group.name] = 100 * theirs.rate();
            ours_all += ours;
            theirs_all += theirs;
        }
        state.counters["wer_all"] = 100 * ours_all.rate();
        state.counters["cont_wer_all"] = 100 * theirs_all.rate();
        state.counters["same_as_continuous"] = same_as_continuous;
        state.counters["recordings"] = recordings;
        state.counters["rtf_cpu"] = cpu / audio;
        state.counters["rtf_wall"] = wall / audio;
    }
}

// About 2, 5 and 10 s of speech: a card, a read sentence, and two read sentences.
std::vector<std::int16_t> utterance_of_about(int seconds) {
    const auto& librivox = clip_groups()[2].clips;
    switch (seconds) {
    case 2:
        return clip_groups()[1].clips[1].samples; // 1.96 s
    case 5:
        return librivox[2].samples; // 5.3 s
    default:
        return joined({librivox[0].samples, librivox[1].samples}); // 10.1 s
    }
}

void BM_EndOfUtterance(benchmark::State& state, NamedPasses set, int seconds) {
    auto recognizer = load_or_skip(state, set.passes);
    if (!recognizer) {
        return;
    }
    const std::vector<std::int16_t> samples = utterance_of_about(seconds);
    std::vector<double> times;
    for (auto _ : state) {
        (void)recognizer->start_utterance();
        for (std::size_t at = 0; at < samples.size(); at += CHUNK) {
            (void)recognizer->feed(
                std::span(samples).subspan(at, std::min(CHUNK, samples.size() - at)));
        }
        const auto before = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(recognizer->end_utterance());
        const double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        state.SetIterationTime(spent);
        times.push_back(spent * 1000);
    }
    std::sort(times.begin(), times.end());
    state.counters["audio_s"] = seconds_of(samples);
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["max_ms"] = times.back();
}

void BM_Partial(benchmark::State& state) {
    auto recognizer = load_or_skip(state, {});
    if (!recognizer) {
        return;
    }
    const std::vector<std::int16_t> samples = utterance_of_about(10);
    (void)recognizer->start_utterance();
    (void)recognizer->feed(std::span(samples).first(samples.size() - 16000));
    for (auto _ : state) {
        benchmark::DoNotOptimize(recognizer->partial());
    }
    (void)recognizer->end_utterance();
}

} // namespace

int main(int argc, char** argv) {
    const struct {
        const char* name;
        std::size_t chunk;
        Decoders decoders;
    } ways[] = {{"new_320", CHUNK, Decoders::NewForEach},
                {"new_2048", CONTINUOUS_READ, Decoders::NewForEach},
                {"kept_320", CHUNK, Decoders::KeptForAll}};
    for (const auto& way : ways) {
        for (const NamedPasses& set : PASS_SETS) {
            benchmark::RegisterBenchmark(
                (std::string("BM_WordError/") + set.name + "/" + way.name).c_str(), BM_WordError,
                set, way.chunk, way.decoders)
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
        }
    }
    for (const NamedPasses& set : PASS_SETS) {
        for (const int seconds : {2, 5, 10}) {
            benchmark::RegisterBenchmark(
                (std::string("BM_EndOfUtterance/") + set.name + "/" + std::to_string(seconds))
                    .c_str(),
                BM_EndOfUtterance, set, seconds)
                ->UseManualTime()
                ->Iterations(7)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("BM_Partial", BM_Partial)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
