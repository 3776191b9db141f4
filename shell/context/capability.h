// The capability: which shell facility operations the pages may call, from which windows.
//
// Contract for the shell's command channel:
// - A page call whose name starts with "plugin:" is a facility operation, named
//   "plugin:<facility>|<operation>" with the facility and operation names of
//   config/permissions.json, e.g. "plugin:window|set_size",
//   "plugin:clipboard-manager|write_text", "plugin:opener|open_url". Every other name is
//   one of the program's own commands and goes to the dispatcher without any check.
// - Before running a facility operation the shell calls check_permission() with what it
//   knows about the caller; on an error it rejects the call with the error's text and
//   does nothing else.
// - Pure and read-only: callable from any thread.
#pragma once

#include "platform/common/error.h"

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::shell {

struct Capability {
    // Window labels a grant admits; compared exactly.
    std::vector<std::string> windows;
    // The granted operations as call names ("plugin:window|set_size"), sorted, unique.
    std::vector<std::string> operations;
    // URL patterns of the URL-opening facility; "*" at the end stands for any rest.
    std::vector<std::string> open_url_scope;

    [[nodiscard]] bool grants(std::string_view operation) const;
    [[nodiscard]] bool admits_window(std::string_view label) const;
    [[nodiscard]] bool url_in_scope(std::string_view url) const;
};

// The operation that carries a URL checked against open_url_scope (argument "url").
inline constexpr std::string_view OPEN_URL_OPERATION = "plugin:opener|open_url";

struct Caller {
    bool from_app_scheme = false; // the calling page was served by quorvel://localhost/
    std::string_view window_label;
};

// Success when `operation` is granted, the caller is one of our pages in an admitted
// window and, for OPEN_URL_OPERATION, args["url"] is a string within the scope.
// Errors: "<operation> not allowed", "<operation> not allowed on window `<label>`",
// "<operation> not allowed from a remote origin", "url not allowed: <url>".
[[nodiscard]] Status check_permission(const Capability& capability, const Caller& caller,
                                      std::string_view operation, const nlohmann::json& args);

} // namespace quorvel::shell
