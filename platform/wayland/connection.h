// A connection of our own to the Wayland compositor: the display and the globals it
// announced, for every Wayland backend (sway's and KWin's alike). Each backend keeps a
// connection of its own, so the events of one never wait for another's listeners.
//
// Contract:
// - open() connects (empty name: $WAYLAND_DISPLAY) and reads the globals with one round
//   trip. It fails when no compositor answers.
// - bind() and every request on the objects it gives may be made from any thread
//   (libwayland-client locks its output).
// - Events are dispatched in one of two ways, chosen by the owner and never mixed:
//   - by a thread of the connection's own, from start_dispatch() on: listeners run on it
//     only; add the listener of an object before the request that makes the compositor
//     send it events, or create it before start_dispatch(). sync() waits for it.
//   - by the owner's thread (one at a time): roundtrip() and dispatch_arrived() run the
//     listeners on the calling thread.
// - sync() waits, on the calling thread, until the compositor has handled every request
//   sent before it and the dispatch thread has run the listeners of every event the
//   compositor sent before its answer. It must not be called from a listener.
// - alive() turns false once the compositor closed the connection or reported a protocol
//   error; requests are then dropped and sync() fails.
// - The destructor stops the dispatch thread and disconnects: destroy the objects made on
//   it first (their deleters run requests on this display), after stop_dispatch() when
//   their listeners could still run.
#pragma once

#include "platform/common/error.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace quorvel::platform::wayland {

struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
};

class Connection {
public:
    [[nodiscard]] static Result<std::unique_ptr<Connection>> open(const std::string& name = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] wl_display* display() const { return m_display; }
    [[nodiscard]] std::optional<Global> find(std::string_view interface) const;
    // The global that implements `interface`, bound at the lowest of its announced
    // version, `max_version` and the version our generated code knows; null when there is
    // none or the compositor's is older than `min_version`.
    [[nodiscard]] void* bind(const wl_interface& interface, std::uint32_t max_version,
                             std::uint32_t min_version = 1) const;
    template <typename T>
    [[nodiscard]] T* bind_as(const wl_interface& interface, std::uint32_t max_version,
                             std::uint32_t min_version = 1) const {
        return static_cast<T*>(bind(interface, max_version, min_version));
    }

    [[nodiscard]] Status start_dispatch();
    // Ends the dispatch thread (no listener runs after it returns), so the owner can
    // destroy its objects before the connection goes.
    void stop_dispatch();
    [[nodiscard]] Status sync(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Without a dispatch thread: waits until the compositor has handled every request sent
    // so far, running the listeners of the events that came before its answer.
    [[nodiscard]] Status roundtrip();
    // Without a dispatch thread: runs the listeners of the events that have arrived so far,
    // without waiting for more.
    [[nodiscard]] Status dispatch_arrived();
    // Sends what is buffered; false once the connection is broken.
    bool flush();
    [[nodiscard]] bool alive() const { return m_alive.load(); }

private:
    Connection(wl_display* display, int wake);
    void run_dispatch();
    void dispatch_pending();

    wl_display* m_display;
    wl_registry* m_registry = nullptr;
    std::vector<Global> m_globals; // written before start_dispatch, read-only after
    const int m_wake;              // eventfd that ends the dispatch thread
    std::atomic<bool> m_alive{true};
    std::atomic<bool> m_stop{false};
    // Held while listeners run, so that sync() can make its callback and give it a
    // listener before the dispatch thread could run one for it.
    std::mutex m_dispatch_mutex;
    std::thread m_thread;

    friend struct RegistryListener;
};

// A read-only, sealed memory file holding `bytes` (for keymaps); -1 on failure.
[[nodiscard]] int memory_file(std::string_view name, std::string_view bytes);

} // namespace quorvel::platform::wayland
