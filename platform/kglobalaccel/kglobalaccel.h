// A client of kglobalaccel, KDE's global-shortcut service (org.kde.kglobalaccel on the
// session bus; KWin 5.27 runs it inside kwin_wayland), on a bus connection of its own. The
// KWin key watch and the shell's KWin shortcuts both speak to it through this.
//
// The interface as introspected from the running service (org.kde.KGlobalAccel on
// /kglobalaccel, org.kde.kglobalaccel.Component on each component's path):
// - An action is named by [component, action, component label, action label]; doRegister
//   makes it (and its component), unregister removes it.
// - setShortcut binds Qt key codes (Qt::Key | Qt modifier bits) and answers with the keys
//   the action holds now: a key another action holds is refused and comes back as 0.
// - The component emits globalShortcutPressed and globalShortcutReleased (component,
//   action, timestamp) for its actions.
// - What it binds stays after our process ends, in the service and in its saved settings,
//   and keeps the key from every application: the owner removes its actions at the end of
//   the run, and what a crashed run left at the next start.
//
// Threads: the calls may be made from any thread; each waits for the service's answer
// (5 s at most). Signals and the end of the connection are delivered in "the connection's
// main context": the GLib main context that was the thread-default one of the thread that
// called connect(), which the owner iterates on one thread of its own. Destroy the client
// on that thread, or once nothing iterates that context any more.
#pragma once

#include "platform/common/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::platform::kglobalaccel {

struct ActionId {
    std::string component;
    std::string action;
    std::string component_label;
    std::string action_label;
};

enum class ShortcutEvent { Pressed, Released };

// Runs in the connection's main context (see above).
using ShortcutHandler = std::function<void(const std::string& action, ShortcutEvent event)>;

class Client {
public:
    // `bus_address` empty: the session bus of this process. Fails when the bus cannot be
    // reached (the service itself is asked nothing yet).
    [[nodiscard]] static Result<std::unique_ptr<Client>> connect(const std::string& bus_address);
    // Drops the subscriptions and closes the connection; the actions stay.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // doRegister: the action exists (with no key yet when it is new).
    [[nodiscard]] Status register_action(const ActionId& id);
    // setShortcut: binds `keys` to the action, taking them over from its saved settings.
    // The keys the action holds now (a key another action holds is not among them).
    [[nodiscard]] Result<std::vector<std::int32_t>>
    set_shortcut(const ActionId& id, const std::vector<std::int32_t>& keys);
    // unregister: the action and its keys are gone; fails when the service knew no such
    // action.
    [[nodiscard]] Status unregister(const std::string& component, const std::string& action);
    // The names of the component's actions; none when the service knows no such component.
    [[nodiscard]] Result<std::vector<std::string>> action_names(const std::string& component);

    // Delivers the presses and releases of `component`'s actions to `handler`, in the
    // connection's main context, from the moment it returns (it waits until the bus routes
    // them to us). Call it on the thread that called connect().
    [[nodiscard]] Status subscribe(const std::string& component, ShortcutHandler handler);
    // A round trip to the service without waiting for it: `done` runs once the answer has
    // come (or the call failed), in the thread-default main context of the calling thread,
    // and every signal the service sent before its answer has been delivered by then when
    // that is the connection's main context.
    void ping(std::function<void()> done);
    // Called once, in the main context, when the bus connection ends.
    void on_closed(std::function<void()> closed);

    // Defined in the source file; named here so that its listeners can reach it.
    struct State;

private:
    explicit Client(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace quorvel::platform::kglobalaccel
