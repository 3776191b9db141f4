#include "platform/audio/device_watch.h"

#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quorvel::platform::audio {
namespace {

namespace fs = std::filesystem;

constexpr unsigned ENTRY_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// udev sets a new card node's owner and mode after creating it.
constexpr unsigned CARD_EVENTS = ENTRY_EVENTS | IN_ATTRIB;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The socket PulseAudio clients connect to, when it is a local one.
std::optional<fs::path> pulse_socket() {
    const std::string server = environment("PULSE_SERVER");
    if (!server.empty()) {
        if (server.starts_with("unix:")) {
            return fs::path(server.substr(5));
        }
        if (server.starts_with("/")) {
            return fs::path(server);
        }
        return std::nullopt; // a remote server: nothing here to watch
    }
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) {
        return std::nullopt;
    }
    return fs::path(runtime) / "pulse" / "native";
}

} // namespace

DeviceWatch::DeviceWatch()
    : m_inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    , m_stop(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

DeviceWatch::~DeviceWatch() {
    if (m_inotify >= 0) {
        close(m_inotify);
    }
    if (m_stop >= 0) {
        close(m_stop);
    }
}

void DeviceWatch::watch(const std::string& folder, const std::string& name, unsigned mask) {
    std::error_code ignored;
    fs::path where(folder);
    std::string entry = name;
    if (!fs::is_directory(where, ignored)) {
        // Not there yet: its parent tells when it comes.
        entry = where.filename().string();
        where = where.parent_path();
        if (where.empty() || !fs::is_directory(where, ignored)) {
            return;
        }
    }
    const int wd = inotify_add_watch(m_inotify, where.c_str(), mask | IN_MASK_ADD | IN_ONLYDIR);
    if (wd < 0) {
        return;
    }
    // inotify gives one watch per folder: the names of its places add up.
    if (entry.empty()) {
        m_every_entry.insert(wd);
    }
    m_watches[wd].insert(entry);
}

void DeviceWatch::rearm() {
    if (m_inotify < 0) {
        return;
    }
    for (const auto& [wd, place] : m_watches) {
        inotify_rm_watch(m_inotify, wd);
    }
    m_watches.clear();
    m_every_entry.clear();
    (void)read_changes(); // events of the removed watches

    watch("/dev/snd", "", CARD_EVENTS);
    if (const auto socket = pulse_socket()) {
        watch(socket->parent_path().string(), socket->filename().string(), ENTRY_EVENTS);
    }
    if (const std::string runtime = environment("XDG_RUNTIME_DIR"); !runtime.empty()) {
        watch(runtime, "pipewire-0", ENTRY_EVENTS);
    }
}

bool DeviceWatch::read_changes() {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    bool changed = false;
    for (;;) {
        const ssize_t got = read(m_inotify, buffer.data(), buffer.size());
        if (got <= 0) {
            return changed;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const auto names = m_watches.find(event->wd);
            if (names == m_watches.end() || (event->mask & IN_IGNORED) != 0) {
                continue;
            }
            const std::string name = event->len > 0 ? event->name : "";
            if (m_every_entry.contains(event->wd) || names->second.contains(name)) {
                changed = true;
            }
        }
    }
}

DeviceWatch::Woken DeviceWatch::wait(std::optional<std::chrono::milliseconds> limit) {
    const int timeout = limit ? static_cast<int>(limit->count()) : -1;
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::hours(0));
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{m_stop, POLLIN, 0}, pollfd{m_inotify, POLLIN, 0}};
        int left = timeout;
        if (limit) {
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            left = static_cast<int>(std::max<std::int64_t>(0, remaining.count()));
        }
        const int ready = poll(fds.data(), m_inotify >= 0 ? 2 : 1, left);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return Woken::Stopped;
        }
        if (ready <= 0) {
            return Woken::Timeout;
        }
        if (read_changes()) {
            return Woken::Change;
        }
    }
}

void DeviceWatch::stop() {
    const std::uint64_t one = 1;
    if (m_stop >= 0) {
        // Only a full counter refuses the write, and a full counter wakes the wait as well.
        (void)write(m_stop, &one, sizeof(one));
    }
}

} // namespace quorvel::platform::audio
