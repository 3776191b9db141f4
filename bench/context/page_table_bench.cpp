// The cost of answering page requests from the embedded table (the program's own pages, as
// built into this binary; an empty table when the pages were not built).
#include "src/ui/embedded_pages.h"

#include <benchmark/benchmark.h>

namespace {

const quorvel::shell::EmbeddedPageTable& table() {
    static const auto pages = quorvel::embedded_page_table();
    return pages;
}

void serve_every_file(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& entry : table().list()) {
            auto response = quorvel::shell::resolve_asset_request(table(), entry.path);
            bytes += response.body.size();
            benchmark::DoNotOptimize(response);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(serve_every_file);

void serve_main_document(benchmark::State& state) {
    for (auto _ : state) {
        auto response = quorvel::shell::resolve_asset_request(table(), "quorvel://localhost/");
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(serve_main_document);

void serve_largest_script(benchmark::State& state) {
    std::string_view largest;
    std::size_t stored = 0;
    for (const auto& entry : table().list()) {
        if (entry.stored.size() > stored) {
            stored = entry.stored.size();
            largest = entry.path;
        }
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto response = quorvel::shell::resolve_asset_request(table(), largest);
        bytes += response.body.size();
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(std::string(largest));
}
BENCHMARK(serve_largest_script);

} // namespace

BENCHMARK_MAIN();
