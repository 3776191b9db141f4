// The body of retry_transcription, on the speech client's retry pipeline.
//
// The pipeline is a coroutine, while a command body runs on a worker of the run time and
// answers before it returns. Waiting there for a task of the same run time could hold both
// of its workers when two retries come at once, so the pipeline runs to its end on an
// io_context of its own, driven by this thread. Kept apart from the other bodies because
// it is the one that needs Asio.
#include "src/command_bodies.h"

#include "shell/clipboard.h"
#include "src/history.h"
#include "src/paste.h"
#include "src/text_output_host.h"
#include "src/transcribe/retry.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

// The retry types and pastes outside any dictation: no overlay to keep on top.
TextOutputHost retry_output_host(const shell::App& app) {
    return app_text_output_host(app, [] {});
}

RetryEffects retry_effects(const shell::App& app) {
    RetryEffects effects;
    effects.emit = [app](std::string_view event, const nlohmann::json& payload) {
        (void)app.emit(event, payload);
    };
    effects.type_text = [host = retry_output_host(app)](const std::string& text) {
        return type_text(host, text);
    };
    effects.simulate_paste = [host = retry_output_host(app)] {
        return simulate_paste(host);
    };
    effects.write_clipboard = [app](const std::string& text) {
        return app.clipboard().write_text(text);
    };
    return effects;
}

} // namespace

namespace command_bodies {

Result<std::string> retry_transcription(const CommandArgs& args) {
    RetryDependencies deps;
    deps.effects = retry_effects(*args.app);
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(
        io,
        run_retry_transcription(std::move(deps), args.state<HistoryManager>("history"), *args.id),
        boost::asio::use_future);
    io.run();
    Result<std::string> text = done.get();
    if (!text) {
        return std::unexpected(text.error());
    }
    return nlohmann::json(*text).dump();
}

} // namespace command_bodies

} // namespace quorvel
