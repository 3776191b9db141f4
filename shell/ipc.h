// Routing of page calls: origin check, capability check, then either the shell's own
// facility operations ("plugin:<facility>|<op>") or the program's command handler.
// Part of the shell library; exposed for tests (check_call and parse_message are pure).
//
// Message wire format posted by a page: {"id": <number>, "cmd": <text>, "args": <object>}
// or, for a raw-bytes payload, {"id", "cmd", "bytes": [<0..255>...]}.
#pragma once

#include "shell/command.h"
#include "shell/context/capability.h"

#include <string>
#include <string_view>

namespace quorvel::shell {

class App;

inline constexpr std::string_view APP_ORIGIN = "quorvel://localhost";

struct IncomingCall {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    bool raw_bytes = false;
    std::string window_label;
    std::string page_uri; // the URL of the calling page
};

// True for pages served by the application URL scheme (quorvel://localhost/...).
[[nodiscard]] bool is_app_origin(std::string_view uri);

// Pure. Refuses every call from a page that is not on our scheme; for "plugin:" names
// also runs the capability's check_permission. Program commands need nothing more.
[[nodiscard]] Status check_call(const Capability& capability, const IncomingCall& call);

// Pure. Reads one posted message.
[[nodiscard]] Result<IncomingCall> parse_message(std::string_view json_text,
                                                 std::string window_label, std::string page_uri);

// Main thread. Answers through `responder`, now or later.
void route_call(const App& app, IncomingCall call, Responder responder);

} // namespace quorvel::shell
