// Token sources for tests: a store that holds a given token (or none), and one that cannot
// be asked, so the token's paths run without a Secret Service on the bus.
//
// Threads: the sources may be called from any thread and never block.
#pragma once

#include "platform/secret_store/secret_store.h"

#include <optional>
#include <string>

namespace quorvel::platform {

// Always answers `token` (nothing = no token held).
TokenSource fixed_token_source(std::optional<std::string> token);
// A store that cannot be asked: always answers `error`.
TokenSource failing_token_source(Error error);

} // namespace quorvel::platform
