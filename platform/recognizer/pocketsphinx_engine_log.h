// The engine's log and errors, as the pocketsphinx backend needs them.
//
// sphinxbase reports through one callback for the whole process, with no word of which
// decoder speaks: hundreds of lines for every model load and utterance, which it sends to
// standard error unless told otherwise, plus a table of its settings that it prints
// straight to its own log stream. A fatal error (some damaged model files) ends the
// process with exit(). So the engine's lines are routed once for the process, and what a
// call needs from them (why it failed) is kept per thread: the engine reports on the
// thread that called it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct cmd_ln_s;
struct ps_decoder_s;

namespace quorvel::platform::pocketsphinx {

// The log target of the engine's lines.
inline constexpr const char* ENGINE_LOG_TARGET = "quorvel_lib::transcribe";

// From the first call on, for the whole process: each line of the engine goes to the
// program's log at debug level, its settings table nowhere, and nothing to standard
// error; a fatal error outside init_decoder() is logged as an error before the engine
// ends the process. Any thread, any number of times.
void route_engine_log();

// While one lives, the engine's error lines on the calling thread are kept in it (the
// innermost of nested ones keeps them). Lives on one thread.
class EngineErrors {
public:
    EngineErrors();
    ~EngineErrors();
    EngineErrors(const EngineErrors&) = delete;
    EngineErrors& operator=(const EngineErrors&) = delete;

    // Why the engine failed in its own words: its first error, then its last when that
    // is another one ("...; ..."), without the engine's source file and line; nothing
    // when it reported no error.
    [[nodiscard]] std::optional<std::string> reason() const;

    // Called by the engine's callback for each error line (any level from error up).
    void add(std::string_view line);

private:
    std::optional<std::string> m_first;
    std::optional<std::string> m_last;
    EngineErrors* m_outer;
};

// ps_init(config), except that a fatal error of the engine while it builds the decoder
// returns null instead of ending the process. The memory and files the engine had taken
// by then stay taken (the engine gives no way back from there); that happens only with
// a damaged model, which the caller then reports instead of loading it again and again.
// Keep an EngineErrors alive around the call to learn why it failed. route_engine_log()
// must have run.
[[nodiscard]] ps_decoder_s* init_decoder(cmd_ln_s* config);

} // namespace quorvel::platform::pocketsphinx
