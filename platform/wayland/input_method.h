// The seat's input method (zwp_input_method_v2) held by the program: text committed through
// it reaches the focused text field exactly as given, whatever the keymap, as long as that
// field's client speaks the text-input protocol and has it enabled ("active").
//
// A seat has one input method at most: when another program (an IME) holds it, this one
// is unavailable for good. Only the compositor's state at the last `done` counts.
//
// Threads: the state events arrive on the connection's dispatch thread; active() and
// commit() may be called from any thread.
#pragma once

#include "platform/common/error.h"
#include "platform/wayland/connection.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

struct zwp_input_method_v2;

namespace quorvel::platform::wayland {

class InputMethod {
public:
    // Fails when the compositor offers no input method protocol. Create it before the
    // connection's dispatch thread starts (its first events come at once).
    [[nodiscard]] static Result<std::unique_ptr<InputMethod>> create(Connection& connection);
    ~InputMethod();
    InputMethod(const InputMethod&) = delete;
    InputMethod& operator=(const InputMethod&) = delete;

    // A text field of the focused client takes committed text now.
    [[nodiscard]] bool active() const;
    // Another input method holds the seat.
    [[nodiscard]] bool unavailable() const;
    // Commits `text` into the active text field; fails when none is active.
    [[nodiscard]] Status commit(std::string_view text);

    // Listeners (dispatch thread).
    void on_activate(bool active);
    void on_done();
    void on_unavailable();

private:
    InputMethod(Connection& connection, zwp_input_method_v2* method)
        : m_connection(connection)
        , m_method(method) {}

    Connection& m_connection;
    zwp_input_method_v2* m_method;
    mutable std::mutex m_mutex;
    bool m_pending_active = false; // guarded by m_mutex
    bool m_active = false;         // guarded by m_mutex
    bool m_unavailable = false;    // guarded by m_mutex
    std::uint32_t m_serial = 0;    // guarded by m_mutex: the number of done events so far
};

} // namespace quorvel::platform::wayland
