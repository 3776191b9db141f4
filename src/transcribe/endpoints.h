// Which service URL a connection opens, and the access token it carries.
//
// Nothing is cached: each call reads settings.json afresh (through options.load_settings),
// so a change of server_region or language counts at the next connection. Plain functions,
// safe on any thread.
#pragma once

#include "platform/secret_store/secret_store.h"
#include "src/transcribe/options.h"

#include <optional>
#include <string>

namespace quorvel {

// "wss://" + host + "/asr/ws" (no language or "auto") or "/asr/default/ws".
std::string select_asr_endpoint(const std::optional<std::string>& language,
                                const TranscribeOptions& options = {});
// "wss://" + host + "/polish-service/api/v1/realtime".
std::string select_polish_endpoint(const TranscribeOptions& options = {});

// The pure rules behind the two above.
std::string asr_endpoint_for(const AppSettings& settings, const ServiceHosts& hosts,
                             const std::optional<std::string>& language);
std::string polish_endpoint_for(const AppSettings& settings, const ServiceHosts& hosts);

// base + "?dt=" + token + "&platform=huoshan" [+ "&lang=" + language], byte for byte.
// A token or language holding a byte that cannot stand in a URL query (a control byte, a
// space or a non-ASCII byte) is refused: put into the request line it would break the
// request or add header lines to it. The error names the value, never its bytes.
// The result carries the token: it must never be logged or put into an error text.
[[nodiscard]] Result<std::string> connection_url(const std::string& base, const std::string& token,
                                                 const std::optional<std::string>& language);

// The token that the application holds, read anew on every call: the token; nothing when
// the store answers that none is held; or the store's failure (no Secret Service, a locked
// keyring), logged here with the store's error. The one reader of the dictation and the
// retry.
[[nodiscard]] Result<std::optional<std::string>>
get_access_token(const platform::TokenSource& source);

// The error text when no access token is held.
inline constexpr const char* NO_ACCESS_TOKEN_TEXT = "No access token: sign in first";
// The error text when the store could not be asked: it names the store's error, so a
// token in a locked keyring is not mistaken for a missing one.
std::string token_store_failure_text(const Error& store_error);

} // namespace quorvel
