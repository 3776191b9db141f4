// Where a dictation's or a retry's speech is recognised: by the maker's speech service or
// on this computer. Chosen afresh at every start, like the service's endpoint:
// - server_region exactly "device": on this computer (no token is read);
// - any other region and a non-empty token held: the service, with that token;
// - any other region and no token, or an empty one: on this computer (logged at info).
// On this computer only English is recognised: a `language` other than "auto" or "en-us"
// is an error there. A token store that cannot be asked is an error as it is for the
// service (a locked keyring holding a token is not taken for "no token").
//
// Plain functions; choose_recognition may block on the token store
// (platform/secret_store/secret_store.h).
#pragma once

#include "platform/common/error.h"
#include "platform/secret_store/secret_store.h"
#include "src/data/settings.h"

#include <optional>
#include <string>

namespace quorvel {

enum class RecognitionSite { Service, Device };

struct RecognitionChoice {
    RecognitionSite site = RecognitionSite::Device;
    std::string token; // the service's access token; empty on this computer
};

// The server_region value that always recognises on this computer.
inline constexpr const char* DEVICE_REGION = "device";

inline constexpr const char* ENGLISH_ONLY_TEXT =
    "On-device recognition knows English only: choose English or store an access token";

// Whether the on-device model serves `language` (nothing stands for "auto").
bool device_serves_language(const std::optional<std::string>& language);

[[nodiscard]] Result<RecognitionChoice> choose_recognition(const AppSettings& settings,
                                                           const platform::TokenSource& tokens);

} // namespace quorvel
