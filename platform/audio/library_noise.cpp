// The audio libraries below PortAudio write to stderr on their own whenever PortAudio reads
// the device list: ALSA a line for every unusable entry of its configuration, libjack
// ("Cannot connect to server socket ...", "jack server is not running ...") whenever no
// JACK server runs. None of it is ours to report, and a desktop's journal would gather it
// for every device scan; failures that matter reach us as PortAudio's own errors.
//
// libjack is a dependency of PortAudio, not of ours: its two setters are looked up in the
// libraries already loaded, so a PortAudio built without JACK needs nothing here. A JACK
// server that runs is still used; only its messages are dropped.
#include "platform/audio/library_noise.h"

#include <alsa/asoundlib.h>

#include <dlfcn.h>

#include <mutex>

namespace quorvel::platform::audio {
namespace {

void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

void quiet_jack_message(const char*) {}

using JackMessageSetter = void (*)(void (*)(const char*));

void silence_jack(const char* setter_name) {
    void* found = dlsym(RTLD_DEFAULT, setter_name);
    if (found != nullptr) {
        reinterpret_cast<JackMessageSetter>(found)(&quiet_jack_message);
    }
}

} // namespace

void quiet_audio_libraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(&quiet_alsa_errors);
        silence_jack("jack_set_error_function");
        silence_jack("jack_set_info_function");
    });
}

} // namespace quorvel::platform::audio
