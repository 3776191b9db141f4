#include "src/transcribe/connect.h"

#include "src/transcribe/endpoints.h"

namespace quorvel {

boost::asio::awaitable<Result<platform::ws::Connection>>
connect_to_service(const std::string& base, const std::string& token,
                   const std::optional<std::string>& language, const TranscribeOptions& options) {
    auto url = connection_url(base, token, language);
    if (!url) {
        co_return std::unexpected(url.error());
    }
    co_return co_await platform::ws::connect(std::move(*url), {options.max_message_bytes});
}

} // namespace quorvel
