// The one way a speech or polishing session opens its connection: the connection URL made
// from the base URL, the token and the language, then the WebSocket on it.
//
// A URL refused by connection_url fails here, before any byte is sent, with that refusal
// as the error; the session reports it as its own connect failure. The URL itself never
// leaves this function.
//
// Threads: a task of the session that asks (on its strand); the connection it gives back
// belongs to that task (websocket.h).
#pragma once

#include "platform/websocket/websocket.h"
#include "src/transcribe/options.h"

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace quorvel {

boost::asio::awaitable<Result<platform::ws::Connection>>
connect_to_service(const std::string& base, const std::string& token,
                   const std::optional<std::string>& language, const TranscribeOptions& options);

} // namespace quorvel
