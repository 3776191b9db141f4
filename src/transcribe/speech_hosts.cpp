// Compiled once per set of hosts: QUORVEL_SPEECH_HOST and QUORVEL_SPEECH_HOST_GLOBAL come
// from the target that builds it (the production hosts in quorvel_speech_hosts).
#include "src/transcribe/speech_hosts.h"

namespace quorvel {

const char* default_speech_host() {
    return QUORVEL_SPEECH_HOST;
}

const char* global_speech_host() {
    return QUORVEL_SPEECH_HOST_GLOBAL;
}

} // namespace quorvel
