#include "src/transcribe/recognition_choice.h"

#include "platform/log/log.h"
#include "src/data/log_targets.h"
#include "src/transcribe/endpoints.h"

namespace quorvel {

namespace {

[[nodiscard]] Result<RecognitionChoice> on_this_computer(const AppSettings& settings) {
    if (!device_serves_language(settings.language)) {
        return fail(ENGLISH_ONLY_TEXT);
    }
    return RecognitionChoice{RecognitionSite::Device, {}};
}

} // namespace

bool device_serves_language(const std::optional<std::string>& language) {
    return !language || *language == "auto" || *language == "en-us";
}

Result<RecognitionChoice> choose_recognition(const AppSettings& settings,
                                             const platform::TokenSource& tokens) {
    if (settings.server_region == DEVICE_REGION) {
        return on_this_computer(settings);
    }
    auto token = get_access_token(tokens);
    if (!token) {
        return fail(token_store_failure_text(token.error()));
    }
    if (!*token || (*token)->empty()) {
        log::info(TRANSCRIBE_TARGET, "No access token held: recognising on this computer");
        return on_this_computer(settings);
    }
    return RecognitionChoice{RecognitionSite::Service, std::move(**token)};
}

} // namespace quorvel
