#include "src/dictation/sound.h"

#include "platform/log/log.h"
#include "platform/runtime/channel.h"
#include "src/data/detached_thread.h"
#include "src/data/log_targets.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

namespace quorvel {

namespace audio = platform::audio;

namespace {

constexpr float TWO_PI = 6.2831855f;
constexpr float AMPLITUDE = 0.1f;

using CueResult = Status;

void render_tone(std::vector<float>& out, float rate, float hz, const CueLengths& n) {
    const auto fade = static_cast<float>(n.fade);
    for (std::uint32_t k = 0; k < n.tone; ++k) {
        const auto kf = static_cast<float>(k);
        float s = std::sin(((kf / rate) * hz) * TWO_PI) * AMPLITUDE;
        if (k < n.fade) {
            s *= kf / fade;
        } else if (k > n.tone - n.fade) {
            s *= static_cast<float>(n.tone - k) / fade;
        }
        out.push_back(s);
    }
}

// Shared by the cue thread and the output callback.
struct CueCursor {
    std::shared_ptr<const std::vector<float>> cue;
    std::size_t channels;
    std::atomic<std::uint32_t> position{0};
};

audio::OutputFn<float> fill_cue_output_f32(std::shared_ptr<CueCursor> cursor) {
    return [cursor](std::span<float> out) {
        fill_cue_output(out, cursor->channels, *cursor->cue, cursor->position);
    };
}

audio::OutputFn<std::int16_t> fill_cue_output_i16(std::shared_ptr<CueCursor> cursor) {
    return [cursor](std::span<std::int16_t> out) {
        fill_cue_output(out, cursor->channels, *cursor->cue, cursor->position);
    };
}

void log_cue_stream_error(std::string_view error) {
    log::error(SOUND_TARGET, "Audio output error: {}", error);
}

template <typename Sample, typename Convert>
void fill_frames(std::span<Sample> out, std::size_t channels, std::span<const float> cue,
                 std::atomic<std::uint32_t>& position, Convert convert) {
    const std::size_t step = std::max<std::size_t>(1, channels);
    for (std::size_t start = 0; start < out.size(); start += step) {
        const std::uint32_t at = position.fetch_add(1);
        const float value = at < cue.size() ? cue[at] : 0.0f;
        const Sample sample = convert(value);
        const std::size_t end = std::min(out.size(), start + step);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(start),
                  out.begin() + static_cast<std::ptrdiff_t>(end), sample);
    }
}

CueResult play_on_device(const CueOptions& options, float first_hz, float second_hz) {
    auto device = options.host->default_output_device();
    if (!device) {
        return fail("No audio output device");
    }
    auto config = device->default_output_config();
    if (!config) {
        return std::unexpected(config.error());
    }
    auto cursor = std::make_shared<CueCursor>();
    cursor->cue = std::make_shared<const std::vector<float>>(
        render_cue_buffer(config->sample_rate, first_hz, second_hz));
    cursor->channels = config->channels;

    audio::StreamConfig stream_config = *config;
    audio::OutputDataCallback data;
    if (config->format == audio::SampleFormat::I16) {
        data = fill_cue_output_i16(cursor);
    } else {
        stream_config.format = audio::SampleFormat::F32;
        data = fill_cue_output_f32(cursor);
    }
    auto stream =
        device->build_output_stream(stream_config, std::move(data), &log_cue_stream_error);
    if (!stream) {
        return std::unexpected(stream.error());
    }
    if (auto played = (*stream)->play(); !played) {
        return played;
    }
    std::this_thread::sleep_for(options.play_time);
    stream->reset();
    device.reset();
    return {};
}

void run_cue_playback(platform::Sender<CueResult> reply, CueOptions options, float first_hz,
                      float second_hz) {
    audio::prepare_thread_for_audio();
    reply.send(play_on_device(options, first_hz, second_hz));
}

} // namespace

CueLengths cue_lengths(std::uint32_t sample_rate) {
    const auto rate = static_cast<float>(sample_rate);
    return CueLengths{
        .tone = static_cast<std::uint32_t>((60.0f * rate) / 1000.0f),
        .gap = static_cast<std::uint32_t>((20.0f * rate) / 1000.0f),
        .fade = static_cast<std::uint32_t>((15.0f * rate) / 1000.0f),
    };
}

std::vector<float> render_cue_buffer(std::uint32_t sample_rate, float first_hz, float second_hz) {
    const CueLengths n = cue_lengths(sample_rate);
    const auto rate = static_cast<float>(sample_rate);
    std::vector<float> out;
    out.reserve(n.total());
    render_tone(out, rate, first_hz, n);
    out.insert(out.end(), n.gap, 0.0f);
    render_tone(out, rate, second_hz, n);
    return out;
}

void fill_cue_output(std::span<float> out, std::size_t channels, std::span<const float> cue,
                     std::atomic<std::uint32_t>& position) {
    fill_frames(out, channels, cue, position, [](float v) { return v; });
}

void fill_cue_output(std::span<std::int16_t> out, std::size_t channels, std::span<const float> cue,
                     std::atomic<std::uint32_t>& position) {
    fill_frames(out, channels, cue, position, [](float v) {
        if (std::isnan(v)) {
            return std::int16_t{0};
        }
        return static_cast<std::int16_t>(std::clamp(v * 32767.0f, -32768.0f, 32767.0f));
    });
}

void play_cue(const CueOptions& options, float first_hz, float second_hz) {
    auto [reply_tx, reply_rx] = platform::make_unbounded_channel<CueResult>();
    spawn_detached("Failed to spawn cue thread",
                   [reply_tx = std::move(reply_tx), options, first_hz, second_hz]() mutable {
                       run_cue_playback(std::move(reply_tx), options, first_hz, second_hz);
                   });
    auto received = reply_rx.receive_for(options.reply_wait);
    Status outcome = fail("Sound playback timed out");
    if (received.value) {
        outcome = std::move(*received.value);
    }
    if (!outcome) {
        log::warn(SOUND_TARGET, "Sound failed: {}", outcome.error().text());
    }
}

void play_stop_cue(const CueOptions& options) {
    play_cue(options, START_CUE_SECOND_HZ, START_CUE_FIRST_HZ);
}

} // namespace quorvel
