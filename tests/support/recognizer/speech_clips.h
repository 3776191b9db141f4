// Recordings of real speech with what is said in them, from Debian's pocketsphinx-testdata
// (16 kHz, 16-bit, one channel): "go forward ten meters", five clips of playing cards
// (1-4 s) and five sentences read from a novel (3-7 s). The recogniser's benchmark and its
// tests share them.
//
// Header only. A clip that cannot be read comes back with no samples: callers check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

inline const std::filesystem::path SPEECH_TEST_DATA = "/usr/share/pocketsphinx/test/data";

struct SpeechClip {
    std::string name;
    std::filesystem::path file;
    std::vector<std::int16_t> samples;
    std::string transcript; // lower case, words one space apart
};

inline double seconds_of(const std::vector<std::int16_t>& samples) {
    return static_cast<double>(samples.size()) / 16000.0;
}

inline std::vector<std::int16_t> samples_of_bytes(std::string_view bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// A ".raw" file is the samples alone; a ".wav" file's samples are its "data" chunk.
inline std::vector<std::int16_t> read_samples(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (path.extension() != ".wav") {
        return samples_of_bytes(bytes);
    }
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        return {};
    }
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        const std::size_t body = at + 8;
        if (bytes.compare(at, 4, "data") == 0) {
            return samples_of_bytes(std::string_view(bytes).substr(body, size));
        }
        at = body + size + (size % 2);
    }
    return {};
}

inline std::vector<std::int16_t> silence(std::size_t milliseconds) {
    return std::vector<std::int16_t>(milliseconds * 16, 0);
}

inline std::vector<std::int16_t> joined(const std::vector<std::vector<std::int16_t>>& parts) {
    std::vector<std::int16_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The clips of one folder, from its transcription file: lines "<s> words </s> (id)" for
// the recording <folder>/<id>.wav.
inline std::vector<SpeechClip> transcribed_clips(const std::filesystem::path& folder,
                                                 const std::string& transcription) {
    std::vector<SpeechClip> clips;
    std::ifstream lines(folder / transcription);
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.rfind('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        SpeechClip clip;
        clip.name = line.substr(open + 1, close - open - 1);
        std::istringstream words(line.substr(0, open));
        for (std::string word; words >> word;) {
            if (word != "<s>" && word != "</s>") {
                clip.transcript += (clip.transcript.empty() ? "" : " ") + word;
            }
        }
        clip.file = folder / (clip.name + ".wav");
        clip.samples = read_samples(clip.file);
        clips.push_back(std::move(clip));
    }
    return clips;
}

inline SpeechClip goforward_clip() {
    const std::filesystem::path file = SPEECH_TEST_DATA / "goforward.raw";
    return SpeechClip{"goforward", file, read_samples(file), "go forward ten meters"};
}

inline std::vector<SpeechClip> cards_clips() {
    return transcribed_clips(SPEECH_TEST_DATA / "cards", "cards.transcription");
}

inline std::vector<SpeechClip> librivox_clips() {
    return transcribed_clips(SPEECH_TEST_DATA / "librivox", "transcription");
}

} // namespace quorvel::test
