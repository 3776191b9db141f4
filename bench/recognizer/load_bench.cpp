// Loading the pocketsphinx recogniser and giving its memory back:
// - BM_Load: pocketsphinx_en_us().load() as the program calls it; the process's resident
//   memory (all, and the anonymous part) grown while the Recognizer lives and what is
//   left of that once it is destroyed.
// - BM_EngineInit/<mmap_yes|mmap_no>: the bare engine, ps_init and ps_free, with its model
//   files mapped or read; what is left after ps_free, and after malloc_trim(0) too.
// Every figure is the mean over the iterations, in MB against the process before the load.
#include "platform/recognizer/recognizer.h"

#include <chrono>
#include <cstdarg>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <unistd.h>

namespace {

using namespace quorvel;

struct Memory {
    double resident_mb = 0;
    double anonymous_mb = 0;
};

Memory memory_now() {
    std::ifstream status("/proc/self/status");
    Memory memory;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string name;
        double kilobytes = 0;
        fields >> name >> kilobytes;
        if (name == "VmRSS:") {
            memory.resident_mb = kilobytes / 1024;
        } else if (name == "RssAnon:") {
            memory.anonymous_mb = kilobytes / 1024;
        }
    }
    return memory;
}

// Sums of memory figures over the iterations, set as their means at the end.
struct MemoryCounters {
    void add(const std::string& name, const Memory& now, const Memory& base) {
        m_sums[name + "_mb"] += now.resident_mb - base.resident_mb;
        m_sums[name + "_anon_mb"] += now.anonymous_mb - base.anonymous_mb;
    }
    void add_time(const std::string& name, double milliseconds) {
        m_sums[name + "_ms"] += milliseconds;
    }
    void publish(benchmark::State& state) const {
        for (const auto& [name, sum] : m_sums) {
            state.counters[name] = sum / static_cast<double>(state.iterations());
        }
    }

private:
    std::map<std::string, double> m_sums;
};

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void BM_Load(benchmark::State& state) {
    const platform::RecognizerModel model = platform::pocketsphinx_en_us();
    MemoryCounters counters;
    for (auto _ : state) {
        const Memory base = memory_now();
        const auto start = std::chrono::steady_clock::now();
        auto recognizer = model.load();
        counters.add_time("load", milliseconds_since(start));
        if (!recognizer) {
            state.SkipWithError(recognizer.error().text().c_str());
            return;
        }
        counters.add("loaded", memory_now(), base);
        const auto destroying = std::chrono::steady_clock::now();
        recognizer->reset();
        counters.add_time("destroy", milliseconds_since(destroying));
        counters.add("destroyed", memory_now(), base);
    }
    counters.publish(state);
}

void quiet_engine(void*, err_lvl_t, const char*, ...) {}

void BM_EngineInit(benchmark::State& state, const char* mmap) {
    err_set_logfp(nullptr);
    err_set_callback(&quiet_engine, nullptr);
    const platform::PocketsphinxFiles files;
    MemoryCounters counters;
    for (auto _ : state) {
        const Memory base = memory_now();
        const auto start = std::chrono::steady_clock::now();
        cmd_ln_t* config =
            cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files.acoustic_model.c_str(), "-lm",
                        files.language_model.c_str(), "-dict", files.dictionary.c_str(), "-mmap",
                        mmap, static_cast<const char*>(nullptr));
        ps_decoder_t* decoder = ps_init(config);
        counters.add_time("load", milliseconds_since(start));
        if (decoder == nullptr) {
            state.SkipWithError("ps_init failed");
            cmd_ln_free_r(config);
            return;
        }
        counters.add("loaded", memory_now(), base);
        const auto freeing = std::chrono::steady_clock::now();
        ps_free(decoder);
        cmd_ln_free_r(config);
        counters.add_time("free", milliseconds_since(freeing));
        counters.add("freed", memory_now(), base);
        const auto trimming = std::chrono::steady_clock::now();
        malloc_trim(0);
        counters.add_time("trim", milliseconds_since(trimming));
        counters.add("trimmed", memory_now(), base);
    }
    counters.publish(state);
}

} // namespace

BENCHMARK(BM_Load)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EngineInit, mmap_yes, "yes")->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EngineInit, mmap_no, "no")->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
