// Sends GLib's structured log (GLib, GTK, WebKit, ayatana...) to the log facade at info and
// above, with the log domain as the target. Installed once per process by the logging
// facility; later calls do nothing.
//
// Threads: route_glib_log() runs on the main thread while the App is built (it keeps an
// unguarded "installed" flag). The writer then runs on whatever thread GLib, GTK or WebKit
// logs from and only hands the record to the log facade, which is safe from any thread.
#pragma once

namespace quorvel::shell {

void route_glib_log();

} // namespace quorvel::shell
