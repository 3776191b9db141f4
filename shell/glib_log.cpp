// GLib, GTK and WebKit messages into the program's log: target = the log domain.
#include "shell/glib_log.h"

#include "platform/log/log.h"

#include <glib.h>

#include <string>

namespace quorvel::shell {

namespace {

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count,
                              gpointer) {
    log::Level level;
    if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
        level = log::Level::Error;
    } else if ((flags & G_LOG_LEVEL_WARNING) != 0) {
        level = log::Level::Warn;
    } else if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) {
        level = log::Level::Info;
    } else {
        return G_LOG_WRITER_HANDLED; // debug: below the log's minimum level
    }
    std::string domain = "glib";
    std::string message;
    for (gsize i = 0; i < count; ++i) {
        const std::string key = fields[i].key;
        if (fields[i].value == nullptr) {
            continue;
        }
        const auto* value = static_cast<const char*>(fields[i].value);
        const std::string text = fields[i].length < 0
                                     ? std::string(value)
                                     : std::string(value, std::size_t(fields[i].length));
        if (key == "GLIB_DOMAIN") {
            domain = text;
        } else if (key == "MESSAGE") {
            message = text;
        }
    }
    log::write(level, domain, message);
    return G_LOG_WRITER_HANDLED;
}

} // namespace

void route_glib_log() {
    static bool installed = false; // GLib allows one writer per process
    if (!installed) {
        installed = true;
        g_log_set_writer_func(write_record, nullptr, nullptr);
    }
}

} // namespace quorvel::shell
