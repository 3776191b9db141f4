// The retry pipeline driven to its end on the calling thread. A file of its own: GCC 12
// warns of a mismatched delete when the coroutine's frame is allocated and freed in the
// translation unit that defines it.
#include "src/transcribe/retry.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace quorvel {

Result<std::string> run_retry_transcription_to_end(RetryDependencies deps,
                                                   std::shared_ptr<HistoryManager> history,
                                                   std::int64_t id) {
    boost::asio::io_context io;
    auto done =
        boost::asio::co_spawn(io, run_retry_transcription(std::move(deps), std::move(history), id),
                              boost::asio::use_future);
    io.run();
    return done.get();
}

} // namespace quorvel
