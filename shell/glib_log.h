// Sends GLib's structured log (GLib, GTK, WebKit, ayatana...) to the log facade at info and
// above, with the log domain as the target. Installed once per process by the logging
// facility; later calls do nothing.
#pragma once

namespace quorvel::shell {

void route_glib_log();

} // namespace quorvel::shell
