// Tells the PortAudio backend when the set of audio devices may have changed, so that it
// reads the device list again in the background instead of on the way to every stream.
//
// What counts as a change (inotify, no polling):
// - a sound card's node appears, vanishes or changes its permissions under /dev/snd
//   (a USB microphone plugged in or out on a system without a sound server);
// - a sound server's socket appears or vanishes: PulseAudio's (PULSE_SERVER when it names
//   a Unix socket, else $XDG_RUNTIME_DIR/pulse/native) and PipeWire's
//   ($XDG_RUNTIME_DIR/pipewire-0). With a sound server running, a microphone plugged in
//   is the server's business: its device in the list stays the same.
//
// Contract: wait() is for one thread (the backend's refresh thread); stop() may be called
// from any thread, also before or during a wait, and makes every later wait return
// Stopped. Without inotify the watch never reports a change. Owns its descriptors.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace quorvel::platform::audio {

class DeviceWatch {
public:
    enum class Woken { Change, Timeout, Stopped };

    DeviceWatch();
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Watches the places named above as the environment names them now (a place that does
    // not exist yet is watched through its parent folder).
    void rearm();
    // Waits for a change, stop(), or `limit` (none: no limit).
    Woken wait(std::optional<std::chrono::milliseconds> limit);
    void stop();

private:
    // The entries of a folder that matter.
    using Names = std::set<std::string>;
    void watch(const std::string& folder, const std::string& name, unsigned mask);
    bool read_changes();

    int m_inotify = -1;
    int m_stop = -1; // eventfd
    // Both for the wait() thread only (rearm() runs on it too).
    std::map<int, Names> m_watches;
    std::set<int> m_every_entry; // watches for which every entry matters
};

} // namespace quorvel::platform::audio
