// Where the access token lives: the Secret Service of the desktop session (libsecret),
// under the attributes service=com.quorvel.app and account=access-token.
//
// Contract:
// - A TokenSource is called from any thread or task; the libsecret backend blocks on a
//   D-Bus round trip (call it from the blocking pool or a plain thread when that matters),
//   and on the desktop's unlock prompt when the keyring is locked.
// - It gives the token, nothing when the store answers that no such item is stored, or an
//   error when the store cannot be asked or cannot hand the item out: no Secret Service
//   on the bus, no bus, a keyring that stays locked. Error texts never contain the token.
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

// The message of every error of the libsecret backend; the cause says what failed.
inline constexpr const char* LOOKUP_FAILED_TEXT = "Secret Service lookup failed";

// Searches the Secret Service for the item of the schema "com.quorvel.app.AccessToken".
[[nodiscard]] Result<std::optional<std::string>> secret_service_access_token();

} // namespace quorvel::platform
