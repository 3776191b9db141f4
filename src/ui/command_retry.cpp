// The body of retry_transcription, on the speech client's retry pipeline.
//
// The body runs on a thread of its own (commands.h), which the pipeline may hold for the
// whole retry: it runs to its end there, on an io_context of its own, so it never waits
// on, nor holds, a worker of the run time that carries the dictation's speech session.
#include "src/ui/command_bodies.h"

#include "shell/clipboard.h"
#include "src/app/history.h"
#include "src/dictation/text_output.h"
#include "src/dictation/text_output_host.h"
#include "src/transcribe/retry.h"

#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

// The retry types and pastes outside any dictation: no overlay to keep on top.
TextOutputHost retry_output_host(const shell::App& app, const CommandPorts& ports) {
    return app_text_output_host(app, ports.create_key_simulator, [] {});
}

Status delivered(const Result<Delivery>& outcome) {
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return {};
}

RetryEffects retry_effects(const shell::App& app, const CommandPorts& ports) {
    RetryEffects effects;
    effects.emit = ports.emit;
    effects.type_text = [host = retry_output_host(app, ports)](const std::string& text) {
        return delivered(type_text(host, text));
    };
    effects.simulate_paste = [host = retry_output_host(app, ports)](const std::string& text) {
        return delivered(simulate_paste(host, text));
    };
    effects.write_clipboard = [app](const std::string& text) {
        return app.clipboard().write_text(text);
    };
    return effects;
}

} // namespace

namespace command_bodies {

Result<std::string> retry_transcription(const CommandArgs& args) {
    const CommandPorts ports = command_ports(*args.app);
    RetryDependencies deps;
    deps.effects = retry_effects(*args.app, ports);
    deps.token_source = ports.access_token;
    deps.options = ports.transcribe;
    Result<std::string> text = run_retry_transcription_to_end(
        std::move(deps), args.state<HistoryManager>("history"), *args.id);
    if (!text) {
        return std::unexpected(text.error());
    }
    return nlohmann::json(*text).dump();
}

} // namespace command_bodies

} // namespace quorvel
