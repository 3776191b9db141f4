// What the speech sessions take besides their audio: the service hosts, where settings and
// randomness come from, and every wait and pause of the sessions. The defaults are the
// program's, but for the random source, which the caller gives (the program's is the
// system's); tests shorten the durations and point the hosts at a loopback service.
//
// Threads: a value each session copies. Its load_settings and random_bytes are called on
// the sessions' tasks (the run time's workers) and on the retry's thread, at the same time
// when a dictation and a retry run at once: both must be safe on any thread, as the
// program's are (settings.h, random.h).
#pragma once

#include "platform/random/random.h"
#include "src/data/log_targets.h"
#include "src/data/settings.h"
#include "src/transcribe/speech_hosts.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace quorvel {

// host or host:port of each service; "global" in server_region picks global_host.
struct ServiceHosts {
    std::string default_host = default_speech_host();
    std::string global_host = global_speech_host();
};

struct TranscribeOptions {
    ServiceHosts hosts;
    std::function<AppSettings()> load_settings = quorvel::load_settings;
    // Where the sessions' trace ids come from; every session needs one.
    platform::RandomBytes random_bytes;

    // Streaming sessions: the wait for the service's first reply, and the final phase after
    // the stop (or commit) message.
    std::chrono::milliseconds first_reply_wait{5000};
    std::chrono::milliseconds final_phase{30000};
    // Whole-recording sessions: the pause after the start message (speech recognition) or
    // after "session.create" (polishing), the pause after each audio chunk, the wait for the
    // first reply after the stop message, and the longest silence of the service while the
    // results are read (after that reply or after the commit; every frame starts it anew).
    std::chrono::milliseconds recording_asr_start_pause{100};
    std::chrono::milliseconds recording_polish_start_pause{200};
    std::chrono::milliseconds recording_chunk_pause{20};
    std::chrono::milliseconds recording_first_reply_wait{30000};
    std::chrono::milliseconds recording_idle_limit{30000};

    // One service message larger than this is a read error.
    std::size_t max_message_bytes = 16 * 1024 * 1024;
};

// A callable that takes an owned text; an empty function means "not given".
using TranscriptCallback = std::function<void(std::string)>;

} // namespace quorvel
