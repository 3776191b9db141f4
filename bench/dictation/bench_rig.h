// What each dictation benchmark starts beside the program: the scripted speech service
// behind the program's fixed speech port, a key injector, and the test token.
#pragma once

#include "tests/e2e/dictation/e2e_desktop.h"
#include "tests/e2e/dictation/tcp_relay.h"
#include "tests/support/speech_service/speech_service.h"
#include "tests/support/x11/key_injector.h"

#include <optional>

namespace quorvel::test {

struct BenchRig {
    std::unique_ptr<SpeechService> service;
    std::unique_ptr<TcpRelay> relay;
    std::optional<KeyInjector> keys;
};

// The service's part in a dictation of one sentence, which comes once the audio has ended.
inline std::vector<Step> one_sentence_dictation() {
    return {Step::wait_text("StartTranscription"), Step::text(asr_event("TranscriptionStarted")),
            Step::wait_text("StopTranscription"), Step::text(asr_event("SentenceEnd", "Go.", "s1")),
            Step::text(asr_event("TranscriptionCompleted"))};
}

inline std::optional<BenchRig> start_bench_rig(std::vector<Step> script) {
    auto service = SpeechService::start(
        {DESKTOP->pki->server.cert, DESKTOP->pki->server.key, std::move(script)});
    if (!service) {
        return std::nullopt;
    }
    auto relay = TcpRelay::start(SPEECH_PORT, (*service)->port());
    auto keys = KeyInjector::open(DESKTOP->display->display());
    if (!relay || !keys || !DESKTOP->store_token(TOKEN)) {
        return std::nullopt;
    }
    return BenchRig{std::move(*service), std::move(*relay), std::move(*keys)};
}

} // namespace quorvel::test
