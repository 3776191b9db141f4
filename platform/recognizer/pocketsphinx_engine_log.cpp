#include "platform/recognizer/pocketsphinx_engine_log.h"

#include "platform/log/log.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

namespace quorvel::platform::pocketsphinx {
namespace {

// The engine's callback has no decoder of its own to report to, so what one call of the
// engine needs from it lives with the thread that made the call.
struct ThreadEngineState {
    std::string pending_line;           // the pieces of a log line not yet ended
    EngineErrors* errors = nullptr;     // the innermost EngineErrors of this thread
    std::jmp_buf* fatal_exit = nullptr; // where a fatal error goes during init_decoder()
};
thread_local ThreadEngineState t_engine;

std::string formatted(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int size = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (size <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(size));
    return text;
}

// "ERROR: \"acmod.c\", line 78: Folder ... \n" -> "Folder ...".
std::string without_origin(std::string_view line) {
    const auto origin = line.find("\", line ");
    if (origin != std::string_view::npos) {
        const auto colon = line.find(": ", origin);
        if (colon != std::string_view::npos) {
            line.remove_prefix(colon + 2);
        }
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

// The engine sends a line in pieces (a table of numbers piece by piece): a record is
// written when its line ends.
void log_pieces(std::string_view piece) {
    std::string& pending = t_engine.pending_line;
    pending.append(piece);
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        if (end > 0) {
            log::write(log::Level::Debug, ENGINE_LOG_TARGET,
                       std::string_view(pending).substr(0, end));
        }
        pending.erase(0, end + 1);
    }
}

void handle_message(err_lvl_t level, const char* format, va_list args) {
    const bool is_error = level == ERR_ERROR || level == ERR_FATAL;
    const bool to_debug_log = log::enabled(log::Level::Debug);
    const bool ends_process = level == ERR_FATAL && t_engine.fatal_exit == nullptr;
    if (!to_debug_log && !ends_process && !(is_error && t_engine.errors != nullptr)) {
        return;
    }
    const std::string text = formatted(format, args);
    if (is_error && t_engine.errors != nullptr) {
        t_engine.errors->add(text);
    }
    if (ends_process) {
        log::error(ENGINE_LOG_TARGET, "the speech engine ends the program: {}",
                   without_origin(text));
    } else if (to_debug_log) {
        log_pieces(text);
    }
}

// Only trivial objects live in this frame: a fatal error leaves it by longjmp.
void on_engine_message(void*, err_lvl_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    handle_message(level, format, args);
    va_end(args);
    if (level == ERR_FATAL && t_engine.fatal_exit != nullptr) {
        std::longjmp(*t_engine.fatal_exit, 1);
    }
}

} // namespace

void route_engine_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The settings table goes to the log stream, not through the callback.
        err_set_logfp(nullptr);
        err_set_callback(&on_engine_message, nullptr);
    });
}

EngineErrors::EngineErrors()
    : m_outer(t_engine.errors) {
    t_engine.errors = this;
}

EngineErrors::~EngineErrors() {
    t_engine.errors = m_outer;
}

void EngineErrors::add(std::string_view line) {
    std::string reason = without_origin(line);
    if (!m_first) {
        m_first = std::move(reason);
    } else {
        m_last = std::move(reason);
    }
}

std::optional<std::string> EngineErrors::reason() const {
    if (m_first && m_last && *m_last != *m_first) {
        return *m_first + "; " + *m_last;
    }
    return m_first;
}

ps_decoder_s* init_decoder(cmd_ln_s* config) {
    std::jmp_buf fatal_exit;
    std::jmp_buf* const outer = t_engine.fatal_exit;
    t_engine.fatal_exit = &fatal_exit;
    ps_decoder_t* volatile decoder = nullptr;
    if (setjmp(fatal_exit) == 0) {
        decoder = ps_init(config);
    }
    t_engine.fatal_exit = outer;
    return decoder;
}

} // namespace quorvel::platform::pocketsphinx
