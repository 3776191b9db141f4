// Where the access token lives: the Secret Service of the desktop session (libsecret),
// under the attributes service=com.quorvel.app and account=access-token.
//
// Contract:
// - A TokenSource is called from any thread or task; the libsecret backend blocks on a
//   D-Bus round trip (call it from the blocking pool or a plain thread when that matters).
// - It gives the token, nothing when none is stored, or an error when the Secret Service
//   cannot be asked. Error texts never contain the token.
// - The token is never logged, shown or written to a file by this layer.
#pragma once

#include "platform/common/error.h"

#include <functional>
#include <optional>
#include <string>

namespace quorvel::platform {

using TokenSource = std::function<Result<std::optional<std::string>>()>;

inline constexpr const char* SECRET_SERVICE_NAME = "com.quorvel.app";
inline constexpr const char* SECRET_ACCOUNT_NAME = "access-token";

// secret_password_lookup_sync with the schema "com.quorvel.app.AccessToken".
Result<std::optional<std::string>> secret_service_access_token();

// Fake: always answers `token` (nothing = no token held).
TokenSource fixed_token_source(std::optional<std::string> token);

} // namespace quorvel::platform
