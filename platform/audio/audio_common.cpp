// Backend-independent helpers of the audio layer.
#include "platform/audio/audio.h"

namespace quorvel::platform::audio {

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
    case SampleFormat::I16:
        return "i16";
    case SampleFormat::I32:
        return "i32";
    case SampleFormat::U16:
        return "u16";
    case SampleFormat::F32:
        return "f32";
    case SampleFormat::Other:
        break;
    }
    return "other";
}

namespace {
constexpr SampleFormat FORMAT_BY_INDEX[] = {SampleFormat::I16, SampleFormat::I32, SampleFormat::U16,
                                            SampleFormat::F32};
} // namespace

SampleFormat format_of(const InputDataCallback& callback) {
    return FORMAT_BY_INDEX[callback.index()];
}

SampleFormat format_of(const OutputDataCallback& callback) {
    return FORMAT_BY_INDEX[callback.index()];
}

void prepare_thread_for_audio() {}

} // namespace quorvel::platform::audio
