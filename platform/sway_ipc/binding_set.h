// Key bindings that the program adds to the running sway at run time. Each runs
// `nop <marker> <tag>`: it does nothing in sway, and the binding event of the IPC
// subscription names the binding by its tag.
//
// sway keeps run-time bindings until it exits, and a binding of the same keys and flags
// replaces the earlier one, so a binding is never doubled. Bindings that a crashed run left
// are found through a record file that lists every binding the set holds (sway has no IPC
// request that lists bindings): remove_leftovers() unbinds what the record names.
//
// Threads: every call may come from any thread; one mutex orders them.
#pragma once

#include "platform/common/error.h"
#include "platform/sway_ipc/sway_ipc.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform::sway {

struct KeyBinding {
    // An X keycode ("105") for a binding by code, else a combination of sway's key names
    // ("Ctrl+Shift+b").
    std::string combo;
    bool by_code = false;
    bool release = false;
    std::string tag; // no spaces, no ';'

    // "bindcode --no-warn --no-repeat 105 nop <marker> <tag>" (a release never repeats).
    [[nodiscard]] std::string bind_command(std::string_view marker) const;
    // "unbindcode --release 105": the flags that make a binding another one.
    [[nodiscard]] std::string unbind_command() const;
    bool operator==(const KeyBinding&) const = default;
};

// The tag of a binding event whose command is `nop <marker> <tag>`; none for any other.
[[nodiscard]] std::optional<std::string> binding_tag(const nlohmann::json& event,
                                                     std::string_view marker);

class BindingSet {
public:
    // `socket_path` is sway's IPC socket; `record` the file that lists the set's bindings
    // (the runtime folder: it must not outlive the session).
    [[nodiscard]] static Result<std::unique_ptr<BindingSet>>
    open(const std::string& socket_path, std::string marker, std::filesystem::path record);

    // Unbinds every binding the record lists for this sway (errors ignored) and empties it.
    void remove_leftovers();
    // Binds (replacing a binding of the same keys) and records it.
    [[nodiscard]] Status add(const KeyBinding& binding);
    // Unbinds and forgets it; fails when sway refuses.
    [[nodiscard]] Status remove(const KeyBinding& binding);
    // Unbinds every binding of the set (errors ignored).
    void remove_all();
    [[nodiscard]] std::vector<KeyBinding> bindings() const;
    [[nodiscard]] const std::string& marker() const { return m_marker; }

private:
    BindingSet(IpcSocket socket, std::string socket_path, std::string marker,
               std::filesystem::path record)
        : m_socket(std::move(socket))
        , m_socket_path(std::move(socket_path))
        , m_marker(std::move(marker))
        , m_record(std::move(record)) {}
    void write_record(); // under m_mutex

    mutable std::mutex m_mutex;
    IpcSocket m_socket; // guarded by m_mutex
    const std::string m_socket_path;
    const std::string m_marker;
    const std::filesystem::path m_record;
    std::vector<KeyBinding> m_bindings; // guarded by m_mutex
};

} // namespace quorvel::platform::sway
