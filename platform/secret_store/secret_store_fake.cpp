#include "platform/secret_store/secret_store_fake.h"

namespace quorvel::platform {

TokenSource fixed_token_source(std::optional<std::string> token) {
    return [token = std::move(token)]() -> Result<std::optional<std::string>> {
        return token;
    };
}

TokenSource failing_token_source(Error error) {
    return [error = std::move(error)]() -> Result<std::optional<std::string>> {
        return std::unexpected(error);
    };
}

} // namespace quorvel::platform
