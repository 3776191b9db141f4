#include "src/transcribe/endpoints.h"

#include "platform/log/log.h"
#include "platform/websocket/url.h"

namespace quorvel {

namespace {

const std::string& host_for(const AppSettings& settings, const ServiceHosts& hosts) {
    return settings.server_region == "global" ? hosts.global_host : hosts.default_host;
}

bool language_is_auto(const std::optional<std::string>& language) {
    return !language || *language == "auto";
}

} // namespace

std::string asr_endpoint_for(const AppSettings& settings, const ServiceHosts& hosts,
                             const std::optional<std::string>& language) {
    const char* path = language_is_auto(language) ? "/asr/ws" : "/asr/default/ws";
    return "wss://" + host_for(settings, hosts) + path;
}

std::string polish_endpoint_for(const AppSettings& settings, const ServiceHosts& hosts) {
    return "wss://" + host_for(settings, hosts) + "/polish-service/api/v1/realtime";
}

std::string select_asr_endpoint(const std::optional<std::string>& language,
                                const TranscribeOptions& options) {
    return asr_endpoint_for(options.load_settings(), options.hosts, language);
}

std::string select_polish_endpoint(const TranscribeOptions& options) {
    return polish_endpoint_for(options.load_settings(), options.hosts);
}

Result<std::string> connection_url(const std::string& base, const std::string& token,
                                   const std::optional<std::string>& language) {
    if (!platform::ws::fits_request_target(token)) {
        return fail("the access token holds a control byte, a space or a non-ASCII byte");
    }
    std::string url = base + "?dt=" + token + "&platform=huoshan";
    if (!language_is_auto(language)) {
        if (!platform::ws::fits_request_target(*language)) {
            return fail("the recognition language holds a control byte, a space or a "
                        "non-ASCII byte");
        }
        url += "&lang=" + *language;
    }
    return url;
}

Result<std::optional<std::string>> get_access_token(const platform::TokenSource& source) {
    auto token = source();
    if (!token) {
        log::error(TRANSCRIBE_TARGET, "Failed to read access token: {}", token.error().text());
    }
    return token;
}

std::string token_store_failure_text(const Error& store_error) {
    return "Cannot read the access token: " + store_error.text();
}

} // namespace quorvel
