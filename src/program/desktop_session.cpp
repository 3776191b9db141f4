#include "src/program/desktop_session.h"

namespace quorvel {

namespace {

DesktopSession wayland_session(SessionKind kind, const SessionEnvironment& environment) {
    DesktopSession session;
    session.kind = kind;
    session.wayland_display = environment.wayland_display;
    if (kind == SessionKind::Sway) {
        session.sway_socket = environment.sway_socket;
    }
    return session;
}

DesktopSession fallback(const char* reason) {
    DesktopSession session;
    session.kind = SessionKind::XwaylandFallback;
    session.fallback_reason = reason;
    return session;
}

} // namespace

DesktopSession detect_desktop_session(const SessionEnvironment& environment,
                                      const SessionProbes& probes) {
    if (environment.wayland_display.empty()) {
        return DesktopSession{};
    }
    if (!environment.sway_socket.empty() && probes.sway_answers(environment.sway_socket)) {
        return wayland_session(SessionKind::Sway, environment);
    }
    if (!probes.kwin_owns_kglobalaccel()) {
        return fallback(NOT_SWAY_OR_KWIN);
    }
    if (!probes.fake_input_announced(environment.wayland_display)) {
        return fallback(KWIN_REFUSES_FAKE_INPUT);
    }
    return wayland_session(SessionKind::Kwin, environment);
}

bool native_wayland(const DesktopSession& session) {
    return session.kind == SessionKind::Sway || session.kind == SessionKind::Kwin;
}

const char* session_name(SessionKind kind) {
    switch (kind) {
    case SessionKind::X11:
        return "X11";
    case SessionKind::Sway:
        return "sway";
    case SessionKind::Kwin:
        return "KWin";
    case SessionKind::XwaylandFallback:
        return "XWayland";
    }
    return "X11";
}

} // namespace quorvel
