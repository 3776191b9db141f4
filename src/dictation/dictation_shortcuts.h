// The dictation shortcut (the `shortcut` setting: press starts a dictation, release stops
// it) and the temporary Escape shortcut that cancels a recording.
//
// Contract:
// - The handlers (on_dictation_shortcut, on_escape_shortcut) run on the thread on which
//   the global-shortcut facility delivers its events (the GTK main thread). They never
//   block: they check flags, log and start the dictation flow's threads.
// - register_* / change_* / unregister_* run on any thread that the facility's ports allow
//   (the wiring posts them to the main thread); their failures are only logged or ignored.
// All log lines use the target "quorvel_lib".
#pragma once

#include "platform/common/error.h"
#include "src/data/settings.h"
#include "src/dictation/dictation.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel {

// Milliseconds since 1970 UTC of the last dictation-shortcut press that passed the
// debounce; 0 at start.
extern std::atomic<uint64_t> LAST_SHORTCUT_PRESS_MS;

inline constexpr const char* ESCAPE_SHORTCUT = "Escape";
// Escape pressed while the push-to-talk key (Right Ctrl or Right Alt) is still held reaches
// the X server as Ctrl+Escape, Alt+Escape or, where Right Alt is AltGr (German and most
// European layouts), AltGr+Escape, which a grab of the bare key never sees; so the cancel
// grabs those too. A variant that is already taken, by another program or by one of the
// user's own shortcuts (the dictation or the web-page shortcut may be "Alt+Escape"), is
// left out with a warning: that Escape then goes to its holder, and only the other
// variants cancel. The cancel removes only the registrations it made itself.
inline constexpr std::array<const char*, 4> ESCAPE_SHORTCUT_VARIANTS = {
    ESCAPE_SHORTCUT, "Ctrl+Escape", "Alt+Escape", "AltGr+Escape"};

// Names one registration of the facility.
using ShortcutId = std::uint64_t;

// The global-shortcut facility, by shortcut text.
struct GlobalShortcutPorts {
    // Success, or the parser's error.
    std::function<Status(const std::string& text)> parse;
    // Registers `text` with a handler called with true (pressed) or false (released);
    // fails when the combination is taken (by this program too).
    std::function<Result<ShortcutId>(const std::string& text,
                                     std::function<void(bool pressed)> handler)>
        register_shortcut;
    // Removes the registration of `text`, whoever made it.
    std::function<Status(const std::string& text)> unregister_shortcut;
    // Removes exactly the registration `id`; fails when it is gone.
    std::function<Status(ShortcutId id)> unregister_registration;
    // Wall clock, milliseconds since 1970 UTC.
    std::function<uint64_t()> now_ms;
};

struct DictationShortcutOptions {
    std::chrono::milliseconds debounce{500};
};

class DictationShortcuts : public std::enable_shared_from_this<DictationShortcuts> {
public:
    static std::shared_ptr<DictationShortcuts> create(GlobalShortcutPorts ports,
                                                      std::shared_ptr<DictationFlow> flow,
                                                      DictationShortcutOptions options = {});

    void register_dictation_shortcut(const AppSettings& settings);
    void change_dictation_shortcut(const std::string& old_shortcut, const AppSettings& settings);

    void on_dictation_shortcut(bool pressed);
    void on_escape_shortcut(bool pressed);

    // Called by the dictation flow under its own lock, from its threads: register at the
    // start of a recording, unregister at its end (only what the register made).
    void register_escape_shortcut();
    void unregister_escape_shortcut();

private:
    DictationShortcuts(GlobalShortcutPorts ports, std::shared_ptr<DictationFlow> flow,
                       DictationShortcutOptions options);

    GlobalShortcutPorts m_ports;
    std::shared_ptr<DictationFlow> m_flow;
    DictationShortcutOptions m_options;
    std::mutex m_escape_mutex;
    std::vector<ShortcutId> m_escape_registrations; // guarded by m_escape_mutex
};

} // namespace quorvel
