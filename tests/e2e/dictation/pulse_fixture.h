// A PulseAudio server of the test's own (design: a null sink "virtmic" at 16 kHz mono whose
// monitor is the default source, kept running by a feeder): play speech into the virtual
// microphone, and the environment a program needs to record from it. Every process is a
// child stopped by its id.
#pragma once

#include "platform/common/error.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace quorvel::test {

class PulseFixture {
public:
    // Starts the server with a temp HOME and runtime folder of its own.
    static Result<std::unique_ptr<PulseFixture>> start();
    ~PulseFixture();

    // Plays a WAV file into the virtual microphone and waits until it has been played.
    Status play(const std::filesystem::path& wav);
    // The ALSA configuration that routes `default` to the server; copy it into a HOME.
    std::filesystem::path asoundrc() const;
    // XDG_RUNTIME_DIR and PULSE_SERVER for a program that records from the server.
    std::map<std::string, std::string> environment() const;

    struct Impl;

private:
    explicit PulseFixture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace quorvel::test
