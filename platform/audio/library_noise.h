// Silences what the audio libraries under PortAudio (ALSA, libjack) write to stderr by
// themselves. Call before PortAudio's first initialisation; idempotent, any thread.
#pragma once

namespace quorvel::platform::audio {

void quiet_audio_libraries();

} // namespace quorvel::platform::audio
