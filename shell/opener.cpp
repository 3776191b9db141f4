// Opening URLs with the desktop's default handler.
#include "shell/opener.h"

#include <gio/gio.h>

#include <string>

namespace quorvel::shell {

Status Opener::open_url(std::string_view url) {
    GError* error = nullptr;
    const std::string text(url);
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return fail(message);
    }
    return {};
}

} // namespace quorvel::shell
