// The main of the dictation benchmarks: the private desktop of the end-to-end tests is
// started once and serves every benchmark of the executable.
#include "tests/e2e/dictation/e2e_desktop.h"

#include <benchmark/benchmark.h>

#include <cstdio>

int main(int argc, char** argv) {
    using namespace quorvel::test;
    DESKTOP = new Desktop();
    if (quorvel::Status started = DESKTOP->start(); !started) {
        std::fprintf(stderr, "the benchmark desktop did not start: %s\n",
                     started.error().text().c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete DESKTOP;
    return 0;
}
