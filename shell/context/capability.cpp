#include "shell/context/capability.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvel::shell {

bool Capability::grants(std::string_view operation) const {
    return std::binary_search(operations.begin(), operations.end(), operation, std::less<>{});
}

bool Capability::admits_window(std::string_view label) const {
    return std::find(windows.begin(), windows.end(), label) != windows.end();
}

bool Capability::url_in_scope(std::string_view url) const {
    for (const auto& pattern : open_url_scope) {
        std::string_view p = pattern;
        if (!p.empty() && p.back() == '*') {
            if (url.starts_with(p.substr(0, p.size() - 1))) {
                return true;
            }
        } else if (url == p) {
            return true;
        }
    }
    return false;
}

Status check_permission(const Capability& capability, const Caller& caller,
                        std::string_view operation, const nlohmann::json& args) {
    if (!capability.grants(operation)) {
        return fail(fmt::format("{} not allowed", operation));
    }
    if (!caller.from_app_scheme) {
        return fail(fmt::format("{} not allowed from a remote origin", operation));
    }
    if (!capability.admits_window(caller.window_label)) {
        return fail(fmt::format("{} not allowed on window `{}`", operation, caller.window_label));
    }
    if (operation == OPEN_URL_OPERATION) {
        const nlohmann::json* url = nullptr;
        if (args.is_object()) {
            if (auto it = args.find("url"); it != args.end()) {
                url = &*it;
            }
        }
        if (url == nullptr || !url->is_string()) {
            return fail("url not allowed: (none)");
        }
        const auto& text = url->get_ref<const std::string&>();
        if (!capability.url_in_scope(text)) {
            return fail(fmt::format("url not allowed: {}", text));
        }
    }
    return {};
}

} // namespace quorvel::shell
