// Opening URLs with the desktop's default handler.
#include "shell/opener.h"

#include "shell/internal.h"

#include <gio/gio.h>

#include <string>

namespace quorvel::shell {

Status Opener::open_url(std::string_view url) {
    GError* error = nullptr;
    const std::string text(url);
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
        return fail(take_error_message(error));
    }
    return {};
}

} // namespace quorvel::shell
