// The engine's own decoder, `pocketsphinx_continuous -infile F`, as the yardstick of the
// recogniser's benchmarks: its text for a recording (its utterances one space apart) and
// the CPU time it took. Header only.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/resource.h>

namespace quorvel::test {

struct ContinuousRun {
    std::string text;
    double cpu_seconds = 0; // of the decoder's process, its load included
};

inline double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// `arguments` are the decoder's further options (e.g. "-fwdflat no").
inline ContinuousRun run_continuous(const std::filesystem::path& file,
                                    const std::string& arguments = {}) {
    const std::string command = "pocketsphinx_continuous -logfn /dev/null -infile '" +
                                file.string() + "' " + arguments + " 2>/dev/null";
    ContinuousRun run;
    const double before = children_cpu_seconds();
    if (FILE* out = popen(command.c_str(), "r")) {
        std::array<char, 4096> line{};
        while (std::fgets(line.data(), line.size(), out) != nullptr) {
            std::string sentence(line.data());
            while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == ' ')) {
                sentence.pop_back();
            }
            if (!sentence.empty()) {
                run.text += (run.text.empty() ? "" : " ") + sentence;
            }
        }
        pclose(out);
    }
    run.cpu_seconds = children_cpu_seconds() - before;
    return run;
}

} // namespace quorvel::test
