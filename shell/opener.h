// Opens URLs with the system's default handler (g_app_info_launch_default_for_uri).
// Threads: any; does not touch GTK widgets.
#pragma once

#include "platform/common/error.h"

#include <string_view>

namespace quorvel::shell {

class Opener {
public:
    // Passes the text on unchanged. Fails with GLib's message when nothing can open it.
    [[nodiscard]] Status open_url(std::string_view url);
};

} // namespace quorvel::shell
