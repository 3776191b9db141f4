// Which desktop the program runs on, and so which backends the composition root builds it
// on: an X11 session, sway or KDE Plasma (KWin) on Wayland, or another Wayland desktop that
// the program reaches only through XWayland.
//
// The rules, in order:
// - No WAYLAND_DISPLAY: an X11 session.
// - SWAYSOCK names a socket that answers sway's GET_VERSION: sway.
// - org.kde.KWin is on the session bus and org.kde.kglobalaccel has the same owner (KWin
//   runs the global shortcuts itself): KWin, when its registry announces fake input to this
//   program; KWin announces it only to the installed program with its desktop file, so
//   without it the program falls back.
// - Anything else (GNOME, an unknown compositor): the XWayland fallback, with the reason.
//
// detect_desktop_session is pure: what the environment says and what the desktop answered
// come in, so every rule is a row of a table test. The real probes (desktop_probes.h) ask
// only what a rule needs, in the rules' order.
//
// Threads: any; detect_desktop_session calls the probes on the calling thread.
#pragma once

#include <functional>
#include <string>

namespace quorvel {

enum class SessionKind { X11, Sway, Kwin, XwaylandFallback };

struct DesktopSession {
    SessionKind kind = SessionKind::X11;
    // Sway and KWin: the Wayland display as WAYLAND_DISPLAY names it.
    std::string wayland_display;
    // Sway: its IPC socket.
    std::string sway_socket;
    // The fallback only: why no Wayland backend fits this desktop (English, for the log).
    std::string fallback_reason;
    bool operator==(const DesktopSession&) const = default;
};

// The variables of the process environment the rules read; empty: unset.
struct SessionEnvironment {
    std::string wayland_display; // WAYLAND_DISPLAY
    std::string sway_socket;     // SWAYSOCK
};

// What the desktop answers; each is asked at most once, and only when its rule is reached.
struct SessionProbes {
    // The socket at this path answers sway's GET_VERSION.
    std::function<bool(const std::string& socket)> sway_answers;
    // org.kde.KWin is on the session bus, and org.kde.kglobalaccel has the same owner.
    std::function<bool()> kwin_owns_kglobalaccel;
    // The compositor on this display announces org_kde_kwin_fake_input to this program.
    std::function<bool(const std::string& display)> fake_input_announced;
};

// The reasons of the fallback.
inline constexpr const char* NOT_SWAY_OR_KWIN = "the compositor is neither sway nor KDE Plasma";
inline constexpr const char* KWIN_REFUSES_FAKE_INPUT =
    "KWin offers this program no fake keyboard input (it does so for the installed program "
    "with its desktop file)";

[[nodiscard]] DesktopSession detect_desktop_session(const SessionEnvironment& environment,
                                                    const SessionProbes& probes);

// Whether the program runs on GDK's Wayland backend (sway, KWin) rather than on X11.
[[nodiscard]] bool native_wayland(const DesktopSession& session);

// The log's name of the session: "X11", "sway", "KWin", "XWayland".
[[nodiscard]] const char* session_name(SessionKind kind);

} // namespace quorvel
