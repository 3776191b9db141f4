// Cue sounds: a two-tone cue (60 ms tone, 20 ms gap, 60 ms tone) rendered into memory and
// played on the default output device by a thread of its own. Logs under
// "quorvel_lib::sound".
//
// Threads: play_cue blocks its caller until the cue thread answers (after the 340 ms of
// playing plus the time to open the device) or 2 s have passed; a cue thread that answers
// late plays on and its answer is dropped. Each cue owns its own device and stream, so two
// cues may overlap. The output callback runs on the audio library's thread and shares only
// the read-only cue buffer and an atomic play position with the cue thread.
#pragma once

#include "platform/audio/audio.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quorvel {

inline constexpr float START_CUE_FIRST_HZ = 523.0f;
inline constexpr float START_CUE_SECOND_HZ = 659.0f;

struct CueOptions {
    // Where the output device comes from.
    std::shared_ptr<platform::audio::Host> host;
    // How long the stream stays open: the 140 ms of the cue, then silence.
    std::chrono::milliseconds play_time{340};
    // How long play_cue waits for the cue thread.
    std::chrono::milliseconds reply_wait{2000};
};

// Plays the cue of `first_hz` then `second_hz`; failures end in one warning
// "Sound failed: {}".
void play_cue(const CueOptions& options, float first_hz, float second_hz);
// The falling stop cue (659 Hz, then 523 Hz): the body of the stop-cue thread.
void play_stop_cue(const CueOptions& options);

struct CueLengths {
    std::uint32_t tone = 0; // T: 60 ms
    std::uint32_t gap = 0;  // G: 20 ms
    std::uint32_t fade = 0; // F: 15 ms
    std::uint32_t total() const { return 2 * tone + gap; }
};
CueLengths cue_lengths(std::uint32_t sample_rate);

// Mono cue samples at `sample_rate`, nominally within -0.1..0.1.
std::vector<float> render_cue_buffer(std::uint32_t sample_rate, float first_hz, float second_hz);

// Output callback bodies: each frame (a shorter last piece counts as one) takes the next
// cue sample, silence past the end, into all of its channels.
void fill_cue_output(std::span<float> out, std::size_t channels, std::span<const float> cue,
                     std::atomic<std::uint32_t>& position);
void fill_cue_output(std::span<std::int16_t> out, std::size_t channels, std::span<const float> cue,
                     std::atomic<std::uint32_t>& position);

} // namespace quorvel
